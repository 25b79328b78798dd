/*
 * Answers STUN Binding Requests on a loopback UDP socket from a worker thread, shaping each answer
 * by the Mode. Serve() logs every request under lock_, signals arrived_, and sends what Answer()
 * builds. Any other datagram goes to Relay(), which records it and, after RelaySip(), forwards it
 * between line and PBX. A second socket, forger_, sends the forged answers of ForeignFirst and the
 * marks that CaughtUp() uses to learn that the worker has drained the port.
 */
#include "StunResponder.h"

#include "LocalPorts.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

void put16(std::vector<unsigned char>& out, unsigned v)
{
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

void put32(std::vector<unsigned char>& out, std::uint32_t v)
{
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}

int boundSocket(const sockaddr_in& at)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

StunResponder::StunResponder(Mode mode, int ignoreFirst, const char* address, int port)
    : mode_(mode), ignoreFirst_(ignoreFirst)
{
    address_.sin_family = AF_INET;
    inet_pton(AF_INET, address, &address_.sin_addr);
    address_.sin_port = htons(static_cast<std::uint16_t>(port != 0 ? port : FreeLocalPort()));
    server_ = boundSocket(address_);
    sockaddr_in forgerAt = address_;
    // Port 0 lets the kernel choose, so the forger always has a port apart from the server's and
    // its datagrams can be told apart by source port.
    forgerAt.sin_port = 0;
    forger_ = boundSocket(forgerAt);
    socklen_t length = sizeof address_;
    // The responder counts as bound only when both sockets exist. getsockname refreshes address_
    // with the port the server actually holds.
    bound_ = server_ >= 0 && forger_ >= 0
        && getsockname(server_, reinterpret_cast<sockaddr*>(&address_), &length) == 0;
    port_ = ntohs(address_.sin_port);
    socklen_t forgerLength = sizeof forgerAt;
    if (bound_ && getsockname(forger_, reinterpret_cast<sockaddr*>(&forgerAt), &forgerLength) == 0)
        forgerPort_ = forgerAt.sin_port;
    // The worker starts only on success, so an unbound responder never reads from -1.
    if (bound_)
        worker_ = std::thread([this] { Serve(); });
}

StunResponder::~StunResponder()
{
    // Serve() checks stop_ after each poll slice of at most 20 ms, so the join returns soon. The
    // sockets are closed only after the join, once no thread uses them.
    stop_ = true;
    if (worker_.joinable())
        worker_.join();
    if (server_ >= 0)
        close(server_);
    if (forger_ >= 0)
        close(forger_);
}

int StunResponder::Requests() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(requests_.size());
}

std::vector<StunResponder::Request> StunResponder::RequestLog() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

bool StunResponder::WaitForRequests(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(lock_);
    return arrived_.wait_for(guard, timeout, [&] { return static_cast<int>(requests_.size()) >= count; });
}

std::vector<unsigned char> StunResponder::Answer(const unsigned char* request, const sockaddr_in& from) const
{
    std::vector<unsigned char> body;
    // The mapped port is the request's source port plus kPortOffset, wrapping at 16 bits, so a
    // request from port 40000 maps 41000.
    const std::uint16_t mappedPort = static_cast<std::uint16_t>(ntohs(from.sin_port) + kPortOffset);
    const std::uint32_t mapped = mapped_;
    if (mode_ == Mode::XorMappedOnly) {
        // This is XOR-MAPPED-ADDRESS with the IPv4 family. The port is XORed with the top half of
        // the magic cookie 0x2112A442 and the address with the whole cookie.
        put16(body, 0x0020);
        put16(body, 8);
        put16(body, 0x0001);
        put16(body, mappedPort ^ 0x2112);
        put32(body, mapped ^ 0x2112A442u);
    } else if (mode_ == Mode::Ipv6Mapped) {
        // This is MAPPED-ADDRESS with family 2 (IPv6) and 20 bytes: the port, then a 2001:db8
        // prefix word, then the mapped IPv4 value three times.
        put16(body, 0x0001);
        put16(body, 20);
        put16(body, 0x0002);
        put16(body, mappedPort);
        for (int word = 0; word < 4; ++word)
            put32(body, word == 0 ? 0x20010db8u : mapped); // 2001:db8::/32
    } else if (mode_ != Mode::ErrorResponse) {
        // An attribute the client does not know, padded to a word, comes first.
        put16(body, 0x8022);
        // The value length is 3 but four bytes follow, so the next attribute starts on a 4-byte
        // boundary. The whole body is 8 + 12 = 20 bytes.
        put16(body, 3);
        for (unsigned char c : {'a', 'b', 'c', '\0'})
            body.push_back(c);
        put16(body, 0x0001);
        put16(body, 8);
        put16(body, 0x0001);
        put16(body, mappedPort);
        put32(body, mapped);
    }
    std::vector<unsigned char> out;
    // 0x0101 is a Binding Success Response and 0x0111 a Binding Error Response. ErrorResponse
    // sends the header alone with an empty body.
    put16(out, mode_ == Mode::ErrorResponse ? 0x0111 : 0x0101);
    // Truncated claims 40 bytes more than it carries, so a 20-byte Mapped body is announced as 60.
    put16(out, static_cast<unsigned>(body.size() + (mode_ == Mode::Truncated ? 40 : 0)));
    // Bytes 4 to 19 of the request, the magic cookie and the transaction ID, are echoed so that
    // the client can match the answer.
    for (int i = 4; i < 20; ++i)
        out.push_back(request[i]);
    if (mode_ == Mode::WrongTransaction)
        out[10] ^= 0xFF;
    for (unsigned char c : body)
        out.push_back(c);
    return out;
}

void StunResponder::SendDatagram(const std::string& datagram, int port, const char* address) const
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address, &to.sin_addr);
    sendto(server_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

std::vector<std::string> StunResponder::OtherDatagrams() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return others_;
}

bool StunResponder::CaughtUp(std::chrono::milliseconds timeout) const
{
    // A mark sent now from the responder's other socket queues behind whatever has reached the port: once
    // the worker reads it, it has read all of that.
    const int mark = ++marksSent_;
    static const char kMark[] = "caught-up mark";
    sendto(forger_, kMark, sizeof kMark, 0, reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
    std::unique_lock<std::mutex> guard(lock_);
    return arrived_.wait_for(guard, timeout, [&] { return marksRead_ >= mark; });
}

void StunResponder::Relay(const unsigned char* datagram, std::size_t size, const sockaddr_in& from)
{
    // Datagrams from the forger's port are CaughtUp() marks, so they are counted instead of
    // recorded.
    if (from.sin_port == forgerPort_) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            ++marksRead_;
        }
        arrived_.notify_all();
        return;
    }
    // linePort_ is read once so that recording and forwarding below use the same value even if
    // RelaySip() runs meanwhile.
    const int linePort = linePort_;
    const bool fromLine = ntohs(from.sin_port) == linePort;
    // Without relaying, every other datagram is recorded. With relaying, only those from the line
    // are recorded, and the rest are only forwarded to the line.
    if (linePort == 0 || fromLine) {
        std::lock_guard<std::mutex> guard(lock_);
        others_.emplace_back(reinterpret_cast<const char*>(datagram), size);
    }
    if (linePort == 0)
        return;
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(fromLine ? pbxPort_.load() : linePort));
    sendto(server_, datagram, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void StunResponder::Serve()
{
    while (!stop_) {
        pollfd waiting {server_, POLLIN, 0};
        if (poll(&waiting, 1, 20) <= 0)
            continue;
        unsigned char request[2048];
        sockaddr_in from {};
        socklen_t length = sizeof from;
        const ssize_t got = recvfrom(server_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &length);
        // Anything shorter than a 20-byte STUN header, or not of type 0x0001 (Binding Request), is
        // handled as another datagram.
        if (got < 20 || request[0] != 0x00 || request[1] != 0x01) {
            if (got > 0)
                Relay(request, static_cast<std::size_t>(got), from);
            continue;
        }
        int count = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            requests_.push_back({ntohs(from.sin_port), std::chrono::steady_clock::now()});
            count = static_cast<int>(requests_.size());
        }
        arrived_.notify_all();
        // count is 1-based, so with ignoreFirst 2 the first two requests go unanswered and the
        // third is answered. FirstOnly answers request 1 alone.
        if (mode_ == Mode::Silent || count <= ignoreFirst_ || (mode_ == Mode::FirstOnly && count > 1))
            continue;
        const std::vector<unsigned char> answer = Answer(request, from);
        if (mode_ == Mode::ForeignFirst) {
            std::vector<unsigned char> forged = answer;
            // Flipping the last byte alters the last byte of the mapped address, so the forged
            // answer sent first from the other port carries a different address.
            forged[forged.size() - 1] ^= 0x55;
            sendto(forger_, forged.data(), forged.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
        }
        sendto(server_, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    }
}

} // namespace testsupport
