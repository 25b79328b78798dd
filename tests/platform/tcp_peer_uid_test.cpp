/*
 * Checks peer-uid lookups for TCP sockets through a parameterized fixture that opens a loopback
 * listener on a kernel-chosen port. Every parameterized case runs once each for the Either,
 * SockDiag and ProcNet lookups. The cases cover this process's own connections, a connection from
 * a forked child running as another account, descriptors that are no connected TCP socket, a peer
 * dropped by a reset, and connections still in a listener's queue. Those queued connections must
 * read as unknown until accepted. A last test checks that tcpPeerUidWithin keeps asking until the
 * listener accepts or the wait runs out.
 */
#include "platform/TcpPeerUid.h"

#include "support/ForkedChild.h"
#include "support/LocalTcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace {

using Lookup = std::optional<uid_t> (*)(int);

// Pairs each lookup with a name, so the instantiated test names show which source failed.
struct Source {
    const char* name;
    Lookup lookup;
};

// The three lookups run the same test bodies, and each name becomes a test-name suffix.
const Source kSources[] = {
    {"Either", platform::tcpPeerUid},
    {"SockDiag", platform::tcpPeerUidFromSockDiag},
    {"ProcNet", platform::tcpPeerUidFromProcNet},
};

class TcpPeerUid : public ::testing::TestWithParam<Source> {
protected:
    void SetUp() override
    {
        // Port 0 lets the kernel pick a free port, and getsockname then reads back which one it
        // chose.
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
    // Both ends of a loopback connection made by this process belong to its effective uid, so each
    // side looks up the other as geteuid().
    EXPECT_EQ(GetParam().lookup(accepted), std::optional<uid_t>(geteuid()));
    EXPECT_EQ(GetParam().lookup(client), std::optional<uid_t>(geteuid()));
    close(accepted);
    close(client);
}

TEST_P(TcpPeerUid, ConnectionOfAnotherAccountIsThatAccountsUid)
{
    // Skips unless a second, unprivileged account is available, which needs root.
    const auto account = ForkedChild::unprivilegedAccount();
    if (!account)
        GTEST_SKIP() << "a second account needs root";
    const int port = port_;
    ForkedChild stranger(
        [port](const ForkedChild::Output& out) {
            const int fd = testsupport::ConnectLocalTcp(port);
            // The line tells the parent whether a connection is queued before it calls accept.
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
    // The accepted socket's peer is the child's socket, owned by the account the child runs as.
    EXPECT_EQ(GetParam().lookup(accepted), std::optional<uid_t>(account->uid));
    close(accepted);
    // Closing the accepted end makes the child's recv return 0, which ends its loop so wait can
    // return its exit code.
    EXPECT_EQ(stranger.wait(), 0);
}

TEST_P(TcpPeerUid, WhatIsNoConnectedTcpSocketHasNoOwner)
{
    const int unconnected = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int datagram = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // An unconnected TCP socket, a UDP socket, a pipe and an invalid descriptor all give no uid.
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
    // l_onoff 1 with l_linger 0 makes close send a reset instead of a normal shutdown.
    linger abort{1, 0};
    // A reset drops the client's socket at once.
    ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    close(client);
    char byte;
    // Reading the reset first makes sure it has arrived before the lookup runs.
    EXPECT_LE(recv(accepted, &byte, 1, 0), 0);
    EXPECT_FALSE(GetParam().lookup(accepted));
    close(accepted);
}

// A connection still in the listener's queue belongs to nobody yet: depending on the kernel it reads as
// root's or as the listener's, whoever will take it in the end.
TEST_P(TcpPeerUid, ConnectionNotYetAcceptedHasNoOwnerUntilTheListenerTakesIt)
{
    const int client = testsupport::ConnectLocalTcp(port_);
    ASSERT_GE(client, 0);
    // Before accept the client's peer sits only in the listener's queue, so no uid may be
    // reported.
    EXPECT_FALSE(GetParam().lookup(client));
    const int accepted = accept(listener_, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    // Once accepted, the peer belongs to this process.
    EXPECT_EQ(GetParam().lookup(client), std::optional<uid_t>(geteuid()));
    close(accepted);
    close(client);
}

// The same for a listener of another account, which takes the connection only when the test lets it.
TEST_P(TcpPeerUid, ListenerOfAnotherAccountIsThatAccountOnlyOnceItHasAccepted)
{
    const auto account = ForkedChild::unprivilegedAccount();
    if (!account)
        GTEST_SKIP() << "a second account needs root";
    int go[2];
    // The pipe is the go signal to the child. Both ends close on exec.
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    ForkedChild listener(
        [&go](const ForkedChild::Output& out) {
            // The child closes its copy of the write end, so it sees end-of-file once the test
            // closes its own.
            close(go[1]);
            const int fd = testsupport::ListenLocalTcp(0);
            sockaddr_in bound{};
            socklen_t length = sizeof bound;
            if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
                return 1;
            out.line(std::to_string(ntohs(bound.sin_port)));
            char byte;
            // Waits for one byte before accepting, so the test can look up the client while its
            // connection is still queued.
            if (read(go[0], &byte, 1) != 1)
                return 2;
            const int accepted = accept(fd, nullptr, nullptr);
            out.line(accepted >= 0 ? "accepted" : "failed");
            // Holds the connection until the test lets go.
            while (read(go[0], &byte, 1) > 0) {
            }
            return 0;
        },
        account);
    // Only the child reads from go, so the parent closes its read end.
    close(go[0]);
    const int port = std::stoi(listener.readLine());
    const int client = testsupport::ConnectLocalTcp(port);
    ASSERT_GE(client, 0);
    // The child has not accepted yet, so the lookup must not name its account.
    EXPECT_FALSE(GetParam().lookup(client));
    ASSERT_EQ(write(go[1], "a", 1), 1);
    ASSERT_EQ(listener.readLine(), "accepted");
    // After the child accepts, the peer is owned by the child's account.
    EXPECT_EQ(GetParam().lookup(client), std::optional<uid_t>(account->uid));
    close(go[1]);
    close(client);
    EXPECT_EQ(listener.wait(), 0);
}

// The name generator uses each Source's name, giving the suffixes Either, SockDiag and ProcNet.
INSTANTIATE_TEST_SUITE_P(Sources, TcpPeerUid, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<Source>& source) { return std::string(source.param.name); });

// Asked again within the wait: the listener that accepts in time is known, the one that never does is not.
TEST(TcpPeerUidWithin, WaitsForTheListenerToAccept)
{
    using namespace std::chrono_literals;
    const int listener = testsupport::ListenLocalTcp(0);
    ASSERT_GE(listener, 0);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length), 0);

    // This connection is never accepted, so the lookup must wait the whole 100 ms and then give
    // up.
    const int ignored = testsupport::ConnectLocalTcp(ntohs(bound.sin_port));
    ASSERT_GE(ignored, 0);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::tcpPeerUidWithin(ignored, 100ms));
    // Confirms the call spent at least the full wait instead of failing at once.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 100ms);

    const int client = testsupport::ConnectLocalTcp(ntohs(bound.sin_port));
    ASSERT_GE(client, 0);
    int accepted[2] = {-1, -1};
    // The first in the queue is the ignored connection, the second the client's.
    std::thread taker([&] {
        // The 20 ms delay makes tcpPeerUidWithin first find the client unaccepted, so it has to
        // ask again until the second accept.
        std::this_thread::sleep_for(20ms);
        for (int& fd : accepted)
            fd = accept(listener, nullptr, nullptr);
    });
    // 10 s is only a ceiling: the call returns as soon as the client's connection is accepted.
    EXPECT_EQ(platform::tcpPeerUidWithin(client, 10s), std::optional<uid_t>(geteuid()));
    taker.join();
    for (const int fd : {accepted[0], accepted[1], client, ignored, listener})
        close(fd);
}

} // namespace
