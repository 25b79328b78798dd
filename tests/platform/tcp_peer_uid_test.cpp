#include "platform/TcpPeerUid.h"

#include "support/ForkedChild.h"
#include "support/LocalTcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using Lookup = std::optional<uid_t> (*)(int);

struct Source {
    const char* name;
    Lookup lookup;
};

const Source kSources[] = {
    {"Either", platform::tcpPeerUid},
    {"SockDiag", platform::tcpPeerUidFromSockDiag},
    {"ProcNet", platform::tcpPeerUidFromProcNet},
};

class TcpPeerUid : public ::testing::TestWithParam<Source> {
protected:
    void SetUp() override
    {
        listener_ = testsupport::ListenLocalTcp(0);
        ASSERT_GE(listener_, 0);
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length), 0);
        port_ = ntohs(bound.sin_port);
    }
    void TearDown() override
    {
        if (listener_ >= 0)
            close(listener_);
    }

    int listener_ = -1;
    int port_ = 0;
};

TEST_P(TcpPeerUid, ConnectionOfThisProcessIsItsOwnUidFromBothEnds)
{
    const int client = testsupport::ConnectLocalTcp(port_);
    ASSERT_GE(client, 0);
    const int accepted = accept(listener_, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(GetParam().lookup(accepted), std::optional<uid_t>(geteuid()));
    EXPECT_EQ(GetParam().lookup(client), std::optional<uid_t>(geteuid()));
    close(accepted);
    close(client);
}

TEST_P(TcpPeerUid, ConnectionOfAnotherAccountIsThatAccountsUid)
{
    const auto account = ForkedChild::unprivilegedAccount();
    if (!account)
        GTEST_SKIP() << "a second account needs root";
    const int port = port_;
    ForkedChild stranger(
        [port](const ForkedChild::Output& out) {
            const int fd = testsupport::ConnectLocalTcp(port);
            out.line(fd >= 0 ? "connected" : "refused");
            char byte;
            // Holds the connection until the test closes its end.
            while (fd >= 0 && recv(fd, &byte, 1, 0) > 0) {
            }
            return 0;
        },
        account);
    ASSERT_EQ(stranger.readLine(), "connected");
    const int accepted = accept(listener_, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(GetParam().lookup(accepted), std::optional<uid_t>(account->uid));
    close(accepted);
    EXPECT_EQ(stranger.wait(), 0);
}

TEST_P(TcpPeerUid, WhatIsNoConnectedTcpSocketHasNoOwner)
{
    const int unconnected = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int datagram = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    EXPECT_FALSE(GetParam().lookup(unconnected));
    EXPECT_FALSE(GetParam().lookup(datagram));
    EXPECT_FALSE(GetParam().lookup(pipeEnds[0]));
    EXPECT_FALSE(GetParam().lookup(-1));
    close(unconnected);
    close(datagram);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

TEST_P(TcpPeerUid, PeerThatHasClosedAndGoneIsUnknown)
{
    // The client closes first and its end lingers without an owner: the accepted end must not read that
    // as root's.
    const int client = testsupport::ConnectLocalTcp(port_);
    ASSERT_GE(client, 0);
    const int accepted = accept(listener_, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    linger abort{1, 0};
    // A reset drops the client's socket at once.
    ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    close(client);
    char byte;
    EXPECT_LE(recv(accepted, &byte, 1, 0), 0);
    EXPECT_FALSE(GetParam().lookup(accepted));
    close(accepted);
}

INSTANTIATE_TEST_SUITE_P(Sources, TcpPeerUid, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<Source>& source) { return std::string(source.param.name); });

} // namespace
