#include "common/PortCheck.h"

#include "support/LocalPorts.h"
#include "support/LocalTcp.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using vt_test::LogCapture;

// A UDP socket bound to 127.0.0.1 on a given port or one the system chose: a port that is certainly in use.
class BoundUdpSocket {
public:
    // Port 0: one the system chooses.
    explicit BoundUdpSocket(int port = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
        m_port = ntohs(address.sin_port);
    }
    ~BoundUdpSocket() { ::close(m_fd); }
    BoundUdpSocket(const BoundUdpSocket&) = delete;
    BoundUdpSocket& operator=(const BoundUdpSocket&) = delete;

    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

TEST(PortCheck, FreePortIsReportedFree)
{
    // A port the system handed out and took back is free again.
    const int port = cmnObtainFreePort("127.0.0.1");
    ASSERT_GT(port, 0);
    LogCapture log;
    EXPECT_TRUE(cmnCheckPortIsFree("127.0.0.1", port));
    EXPECT_EQ(log.messages("Info"),
              std::vector<std::string>{"Port check - Port [127.0.0.1:" + std::to_string(port) + "] is free"});
}

TEST(PortCheck, PortZeroIsMappedToOneTheSystemAssigns)
{
    LogCapture log;
    EXPECT_TRUE(cmnCheckPortIsFree("localhost", 0));
    const std::vector<std::string> warnings = log.messages("Warning");
    ASSERT_EQ(warnings.size(), 1u);
    const std::string prefix = "Port check - Port [localhost:0] has been mapped to [localhost:";
    ASSERT_TRUE(warnings[0].starts_with(prefix)) << warnings[0];
    const int assigned = std::stoi(warnings[0].substr(prefix.size()));
    EXPECT_GT(assigned, 0);
    EXPECT_EQ(warnings[0], prefix + std::to_string(assigned) + "]");
}

TEST(PortCheck, FailuresAreLoggedAndReportedBusy)
{
    const BoundUdpSocket taken;
    struct Case {
        const char* name;
        const char* host;
        int port;
        std::string error;
    };
    const std::string takenPort = std::to_string(taken.port());
    const std::vector<Case> cases = {
        {"port in use", "127.0.0.1", taken.port(), "Port check - Could not bind port [127.0.0.1:" + takenPort + "]"},
        {"port in use, host by name", "localhost", taken.port(),
         "Port check - Could not bind port [localhost:" + takenPort + "]"},
        {"host that does not resolve", "no-such-host.invalid", 5060,
         "Port check - Could not get host for [no-such-host.invalid:5060]"},
        {"address of another computer", "192.0.2.1", 5060, "Port check - Could not bind port [192.0.2.1:5060]"},
        // Not cut to 16 bits, which would probe another port.
        {"number above any port", "127.0.0.1", 65536 + taken.port(),
         "Port check - Could not bind port [127.0.0.1:" + std::to_string(65536 + taken.port()) + "]"},
        {"negative number", "127.0.0.1", -1, "Port check - Could not bind port [127.0.0.1:-1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_FALSE(cmnCheckPortIsFree(c.host, c.port));
        EXPECT_EQ(log.messages("Error"), std::vector<std::string>{c.error});
        EXPECT_TRUE(log.messages("Info").empty());
    }
}

// A TCP listener on 127.0.0.1 bound as the gateway's listeners bind theirs (SO_REUSEADDR); -1 on failure.
int listenAsTheGateway(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int boundPort(int fd)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// The TCP probe answers what a listener of the gateway would meet on the port.
TEST(PortCheck, TcpProbeAnswersWhetherAListenerCouldBind)
{
    const int listener = listenAsTheGateway(0);
    ASSERT_GE(listener, 0);
    const int port = boundPort(listener);
    {
        LogCapture log;
        EXPECT_FALSE(cmnCheckTcpPortIsFree("127.0.0.1", port));
        const std::string error = "Port check - Could not bind port [127.0.0.1:" + std::to_string(port) + "]";
        EXPECT_EQ(log.messages("Error"), std::vector<std::string>{error});
    }
    // A connection the listener's side closed first stays in TIME_WAIT there, which keeps no new listener
    // from the port.
    const int connection = testsupport::ConnectLocalTcp(port);
    ASSERT_GE(connection, 0);
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    ::close(accepted);
    char byte = 0;
    EXPECT_EQ(::read(connection, &byte, 1), 0);
    ::close(connection);
    ::close(listener);
    {
        LogCapture log;
        EXPECT_TRUE(cmnCheckTcpPortIsFree("127.0.0.1", port));
        EXPECT_EQ(log.messages("Info"),
                  std::vector<std::string>{"Port check - Port [127.0.0.1:" + std::to_string(port) + "] is free"});
    }
    const int again = listenAsTheGateway(port);
    EXPECT_GE(again, 0);
    if (again >= 0)
        ::close(again);

    // A UDP socket keeps no TCP listener from its port, and a TCP listener no UDP socket. Both ports are
    // reserved for this process: a port the system picks may be another test's connection's end in
    // the other protocol.
    const BoundUdpSocket udp(testsupport::FreeLocalPort());
    EXPECT_TRUE(cmnCheckTcpPortIsFree("127.0.0.1", udp.port()));
    const int tcpPort = testsupport::FreeLocalPort();
    const int tcp = listenAsTheGateway(tcpPort);
    ASSERT_GE(tcp, 0);
    EXPECT_TRUE(cmnCheckPortIsFree("127.0.0.1", tcpPort));
    EXPECT_FALSE(cmnCheckTcpPortIsFree("127.0.0.1", tcpPort));
    ::close(tcp);
}

TEST(PortCheck, ObtainFreePortGivesABindablePortOrZero)
{
    struct Case {
        const char* host;
        bool expectPort;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", true}, {"localhost", true}, {"no-such-host.invalid", false}, {"192.0.2.1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const int port = cmnObtainFreePort(c.host);
        if (!c.expectPort) {
            EXPECT_EQ(port, 0);
            continue;
        }
        ASSERT_GT(port, 0);
        ASSERT_LE(port, 65535);
        EXPECT_TRUE(cmnCheckPortIsFree("127.0.0.1", port));
    }
}

} // namespace
