/*
 * Exercises the STUN client against a local test responder: StunOpenMappedSocket binds a UDP
 * socket to a given local port, or draws one when the port is 0, sends binding requests to the
 * responder, and returns the bound descriptor with the mapped address filled in, or -1. The
 * responder runs in one of several modes and counts the requests it receives, so tests check both
 * the address read and how often the client asked. The remaining tests feed
 * stun::ParseBindingResponse hand-built datagrams and ResolveStunServer host-and-port texts.
 */
#include "engine/media/StunClient.h"
#include "engine/media/StunMessage.h"
#include "support/StunResponder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

namespace {

using testsupport::StunResponder;

// A port that was free a moment ago.
int FreeUdpPort()
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    getsockname(s, reinterpret_cast<sockaddr*>(&local), &length);
    close(s);
    return ntohs(local.sin_port);
}

// sin_port is in network byte order, hence ntohs.
int LocalPortOf(int fd)
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
}

TEST(StunClient, LearnsTheMappedAddressOfTheSocket)
{
    for (auto mode : {StunResponder::Mode::Mapped, StunResponder::Mode::XorMappedOnly,
                      StunResponder::Mode::ForeignFirst}) {
        SCOPED_TRACE(static_cast<int>(mode));
        StunResponder responder(mode);
        const int port = FreeUdpPort();
        sockaddr_in mapped{};
        const int fd = StunOpenMappedSocket(&mapped, responder.Address(), port);
        ASSERT_GE(fd, 0);
        // The socket is bound to the requested port, and the mapped port is that port plus the
        // responder's offset, so the mapped address cannot be mistaken for the socket's own.
        EXPECT_EQ(LocalPortOf(fd), port);
        EXPECT_EQ(ntohl(mapped.sin_addr.s_addr), StunResponder::kMappedAddress);
        EXPECT_EQ(ntohs(mapped.sin_port), port + StunResponder::kPortOffset);
        close(fd);
    }
}

TEST(StunClient, ARandomLocalPortLiesBetween16384And32767)
{
    StunResponder responder;
    sockaddr_in mapped{};
    int fd = -1;
    // A random port may be taken by someone else; a few draws find a free one.
    for (int attempt = 0; attempt < 10 && fd < 0; ++attempt)
        fd = StunOpenMappedSocket(&mapped, responder.Address(), 0);
    ASSERT_GE(fd, 0);
    const int port = LocalPortOf(fd);
    EXPECT_GE(port, 16384);
    EXPECT_LE(port, 32767);
    EXPECT_EQ(ntohs(mapped.sin_port), port + StunResponder::kPortOffset);
    close(fd);
}

TEST(StunClient, RepeatsAnUnansweredRequest)
{
    StunResponder responder(StunResponder::Mode::Mapped, 2);
    sockaddr_in mapped{};
    const int fd = StunOpenMappedSocket(&mapped, responder.Address(), FreeUdpPort());
    ASSERT_GE(fd, 0);
    // Three or more requests show that the client sent again after earlier requests went
    // unanswered.
    EXPECT_GE(responder.Requests(), 3);
    close(fd);
}

TEST(StunClient, FailsWithoutAUsableAnswer)
{
    // None of these modes yields a usable mapped address, so the call must return -1 even though
    // the responder saw a request.
    for (auto mode : {StunResponder::Mode::ErrorResponse, StunResponder::Mode::Truncated,
                      StunResponder::Mode::Silent, StunResponder::Mode::WrongTransaction}) {
        SCOPED_TRACE(static_cast<int>(mode));
        StunResponder responder(mode);
        sockaddr_in mapped{};
        mapped.sin_port = htons(7);
        EXPECT_EQ(StunOpenMappedSocket(&mapped, responder.Address(), FreeUdpPort(), 400), -1);
        EXPECT_GE(responder.Requests(), 1);
    }
}

TEST(StunClient, FailsWhenTheLocalPortIsTaken)
{
    StunResponder responder;
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Port 0 again lets the kernel pick; the holder keeps that port bound for the whole test.
    ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    sockaddr_in mapped{};
    EXPECT_EQ(StunOpenMappedSocket(&mapped, responder.Address(), LocalPortOf(holder), 400), -1);
    // No request reaches the responder: the client gives up at the bind, before sending anything.
    EXPECT_EQ(responder.Requests(), 0);
    close(holder);
}

TEST(StunMessages, ResponsesAreReadWithinTheirBounds)
{
    unsigned char id[stun::kTransactionIdSize];
    for (std::size_t i = 0; i < sizeof id; ++i)
        id[i] = static_cast<unsigned char>(i * 7);
    // A binding request is the 20-byte header alone, so 19 bytes are too few. Its first four bytes
    // are the type 0x0001 and a body length of 0.
    unsigned char request[20];
    ASSERT_TRUE(stun::BuildBindingRequest(request, sizeof request, id));
    EXPECT_FALSE(stun::BuildBindingRequest(request, 19, id));
    EXPECT_EQ(request[0], 0x00);
    EXPECT_EQ(request[1], 0x01);
    EXPECT_EQ(request[2], 0x00);
    EXPECT_EQ(request[3], 0x00);

    // Builds a success response of type 0x0101 carrying our transaction id. The length field is
    // passed separately from the body, so cases can make it disagree with the bytes that follow.
    auto response = [&](std::vector<unsigned char> body, unsigned lengthField) {
        std::vector<unsigned char> out = {0x01, 0x01, static_cast<unsigned char>(lengthField >> 8),
                                          static_cast<unsigned char>(lengthField)};
        out.insert(out.end(), id, id + sizeof id);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    const std::vector<unsigned char> mappedAttribute = {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x12, 0x34,
                                                        10,   0,    0,    1};
    struct Case {
        const char* name;
        std::vector<unsigned char> datagram;
        stun::ResponseKind expected;
    };
    // Byte 3 is the low byte of the attribute length: 0x40 claims 64 bytes where only 8 follow.
    std::vector<unsigned char> attributeRunsOver = mappedAttribute;
    attributeRunsOver[3] = 0x40;
    // Byte 5 is the address family; the value 2 is refused.
    std::vector<unsigned char> ipv6Family = mappedAttribute;
    ipv6Family[5] = 0x02;
    // An attribute with a length of 4 leaves no room for a 4-byte address after the family and
    // port.
    std::vector<unsigned char> shortAddress = {0x00, 0x01, 0x00, 0x04, 0x00, 0x01, 0x12, 0x34};
    // A datagram shorter than a header, or with a message type other than the success response, is
    // NotOurs; a well-formed header with a bad body is Malformed.
    const std::vector<Case> cases = {
        {"mapped", response(mappedAttribute, 12), stun::ResponseKind::Mapped},
        {"19 bytes", std::vector<unsigned char>(19, 1), stun::ResponseKind::NotOurs},
        {"header only, no address", response({}, 0), stun::ResponseKind::Malformed},
        {"body longer than the datagram", response(mappedAttribute, 200), stun::ResponseKind::Malformed},
        {"attribute runs past the body", response(attributeRunsOver, 12), stun::ResponseKind::Malformed},
        {"IPv6 family", response(ipv6Family, 12), stun::ResponseKind::Malformed},
        {"address of 4 bytes", response(shortAddress, 8), stun::ResponseKind::Malformed},
        {"a request, not a response", {0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         stun::ResponseKind::NotOurs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sockaddr_in mapped{};
        EXPECT_EQ(stun::ParseBindingResponse(c.datagram.data(), c.datagram.size(), id, &mapped), c.expected);
        if (c.expected == stun::ResponseKind::Mapped) {
            EXPECT_EQ(ntohs(mapped.sin_port), 0x1234);
            EXPECT_EQ(ntohl(mapped.sin_addr.s_addr), 0x0A000001u);
        }
    }
}

TEST(StunServerText, HostAndPortAreParsedAndChecked)
{
    struct Case {
        std::string text;
        bool ok;
        int port;
    };
    // A text without a port gets 3478. A port must be digits from 1 to 65535. Empty hosts, a
    // 512-character host and a name under the reserved .invalid domain are refused.
    const std::vector<Case> cases = {
        {"127.0.0.1", true, 3478},        {"127.0.0.1:19302", true, 19302}, {"localhost:5000", true, 5000},
        {"", false, 0},                   {"127.0.0.1:", false, 0},         {"127.0.0.1:0", false, 0},
        {"127.0.0.1:65536", false, 0},    {"127.0.0.1:12ab", false, 0},     {":3478", false, 0},
        {"127.0.0.1:-5", false, 0},       {std::string(512, 'a'), false, 0}, {"no.such.host.invalid", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        sockaddr_in server{};
        EXPECT_EQ(ResolveStunServer(c.text, &server), c.ok);
        if (c.ok) {
            EXPECT_EQ(ntohs(server.sin_port), c.port);
            // Every accepted case, localhost included, is expected to resolve to 127.0.0.1.
            EXPECT_EQ(ntohl(server.sin_addr.s_addr), 0x7F000001u);
        }
    }
}

} // namespace
