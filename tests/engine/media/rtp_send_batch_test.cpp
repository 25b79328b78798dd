// The media timer's batch: a tick's packets leave together, every one whole and in order, in both
// ways of sending (io_uring and one sendto each); a call whose socket was closed before the burst is
// skipped; and a send tick given the batch puts nothing on the wire until the batch is sent.

#include "SendFixture.h"
#include "support/LocalPorts.h"
#include "support/WaitUntil.h"
#include "UdpPeer.h"

#include "engine/media/RtpSendBatch.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace mediatest;

sockaddr_in To(const UdpPeer& peer)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(peer.Port()));
    return to;
}

RtpPacketBuffer Packet(const std::string& text)
{
    RtpPacketBuffer packet;
    packet.length = static_cast<int>(text.size());
    std::copy(text.begin(), text.end(), packet.data);
    return packet;
}

// The datagrams at the peer: the `expected` first ones awaited, any more taken as they are.
std::vector<std::string> Texts(const UdpPeer& peer, std::size_t expected)
{
    std::vector<std::string> texts;
    while (auto bytes = peer.Receive(texts.size() < expected ? 2000 : 0))
        texts.emplace_back(bytes->begin(), bytes->end());
    return texts;
}

// A call's RTP socket as the call keeps it: a number read under a lock.
struct CallSocket {
    UdpPeer socket;
    std::shared_mutex lock;
    int fd = socket.Fd();
    RtpSendBatch::Socket Held() { return {&lock, &fd}; }
};

class RtpSendBatchBothWays : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam()) {
            // Whether this kernel lets the process make a ring at all.
            RtpSendBatch probe(true);
            CallSocket call;
            UdpPeer peer;
            probe.Queue(call.Held(), Packet("probe"), To(peer));
            probe.Flush();
            if (!probe.UsesRing())
                GTEST_SKIP() << "io_uring is not available to this process";
        }
    }

    RtpSendBatch batch{GetParam()};
};

TEST_P(RtpSendBatchBothWays, EveryPacketLeavesWholeInOrderFromItsOwnSocket)
{
    CallSocket a;
    CallSocket b;
    UdpPeer toA;
    UdpPeer toB;
    for (int i = 0; i < 3; ++i) {
        batch.Queue(a.Held(), Packet("a" + std::to_string(i)), To(toA));
        batch.Queue(b.Held(), Packet("b" + std::to_string(i) + std::string(150, 'x')), To(toB));
    }
    // Copies of one packet (an event's end) in a row: the call's lock is taken once for them all.
    batch.Queue(a.Held(), Packet("end"), To(toA));
    batch.Queue(a.Held(), Packet("end"), To(toA));
    EXPECT_EQ(batch.Queued(), 8);
    EXPECT_TRUE(toA.Drain().empty()) << "nothing leaves before the batch is sent";

    batch.Flush();
    EXPECT_EQ(batch.Queued(), 0);
    EXPECT_EQ(batch.UsesRing(), GetParam());
    EXPECT_EQ(Texts(toA, 5), (std::vector<std::string>{"a0", "a1", "a2", "end", "end"}));
    const std::vector<std::string> atB = Texts(toB, 3);
    ASSERT_EQ(atB.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(atB[static_cast<std::size_t>(i)], "b" + std::to_string(i) + std::string(150, 'x'));

    // The source is each call's own socket (symmetric RTP).
    sockaddr_in from{};
    socklen_t length = sizeof from;
    batch.Queue(b.Held(), Packet("source"), To(toA));
    batch.Flush();
    char byte[16];
    ASSERT_GT(recvfrom(toA.Fd(), byte, sizeof byte, 0, reinterpret_cast<sockaddr*>(&from), &length), 0);
    EXPECT_EQ(ntohs(from.sin_port), b.socket.Port());
}

TEST_P(RtpSendBatchBothWays, ASocketClosedBeforeTheBurstIsSkippedAndABadOneFailsAlone)
{
    CallSocket closed;
    CallSocket broken;
    CallSocket open;
    UdpPeer toClosed;
    UdpPeer toOpen;
    batch.Queue(closed.Held(), Packet("late"), To(toClosed));
    batch.Queue(broken.Held(), Packet("bad"), To(toClosed));
    batch.Queue(open.Held(), Packet("on time"), To(toOpen));
    {
        // As a call closing its sockets does between a tick and its burst.
        std::unique_lock<std::shared_mutex> guard(closed.lock);
        closed.fd = -1;
    }
    // A number no socket holds: the kernel refuses this one send only.
    broken.fd = fcntl(open.socket.Fd(), F_DUPFD_CLOEXEC, 900);
    ASSERT_GE(broken.fd, 0);
    close(broken.fd);

    batch.Flush();
    // The open call's packet went last: once it is in, nothing else is on its way.
    EXPECT_EQ(Texts(toOpen, 1), std::vector<std::string>{"on time"});
    EXPECT_TRUE(Texts(toClosed, 0).empty());
}

TEST_P(RtpSendBatchBothWays, AFullBatchLeavesAtOnceAndTheRestFollows)
{
    CallSocket call;
    UdpPeer peer;
    const int total = RtpSendBatch::kMaxPackets + 3;
    for (int i = 0; i < total; ++i)
        batch.Queue(call.Held(), Packet(std::to_string(i)), To(peer));
    EXPECT_EQ(batch.Queued(), 3);
    std::vector<std::string> received = Texts(peer, RtpSendBatch::kMaxPackets);
    ASSERT_EQ(received.size(), static_cast<std::size_t>(RtpSendBatch::kMaxPackets));
    batch.Flush();
    for (const std::string& text : Texts(peer, 3))
        received.push_back(text);
    ASSERT_EQ(received.size(), static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i)
        EXPECT_EQ(received[static_cast<std::size_t>(i)], std::to_string(i));
}

// A UDP socket on 127.0.0.1:`port` (0: one the system picks); -1 when it cannot be bound.
int BoundSocket(int port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A call closing its socket while the timer thread queues and sends: the closed number is soon held by
// another socket of the process, and a batch that used a number read before the close would send the
// call's packets from that stranger.
TEST(RtpSendBatchThreads, ANumberClosedMeanwhileIsNeverUsedForTheCall)
{
    RtpSendBatch batch;
    UdpPeer receiver;
    // A reserved port: the strangers' system-picked ports never take it while it is free.
    const int callPort = testsupport::FreeLocalPort();
    std::shared_mutex lock;
    int fd = BoundSocket(callPort);
    ASSERT_GE(fd, 0);
    std::atomic<bool> done{false};
    std::atomic<int> reused{0};
    std::thread closer([&] {
        for (int round = 0; round < 200; ++round) {
            int stranger = -1;
            {
                // Closed under the lock, as a call does; the stranger most likely gets the same number.
                std::unique_lock<std::shared_mutex> guard(lock);
                const int old = fd;
                close(old);
                fd = -1;
                stranger = BoundSocket(0);
                reused += stranger == old ? 1 : 0;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::unique_lock<std::shared_mutex> guard(lock);
            close(stranger);
            fd = BoundSocket(callPort);
            if (fd < 0)
                break;
        }
        done = true;
    });
    int bursts = 0;
    while (!done) {
        for (int i = 0; i < 4; ++i)
            batch.Queue({&lock, &fd}, Packet("p"), To(receiver));
        batch.Flush();
        ++bursts;
        char byte[8];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        while (recvfrom(receiver.Fd(), byte, sizeof byte, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                        &length) > 0) {
            EXPECT_EQ(ntohs(from.sin_port), callPort) << "a packet left from a socket the call had let go";
            length = sizeof from;
        }
    }
    closer.join();
    EXPECT_GE(fd, 0) << "the call's port could be bound again";
    EXPECT_GT(bursts, 0);
    EXPECT_GT(reused.load(), 0) << "the strangers never took a closed number: nothing was tried";
    if (fd >= 0)
        close(fd);
}

// The calls of a tick stand in a different order from tick to tick, and a burst holds all their locks
// together: taken in the order the calls stand, one burst would take two locks in the order the next one
// reverses (a lock-order inversion). They are taken in one order whatever the order of the calls, the
// lower address first: with the higher held by a closing call, the burst already holds the lower.
TEST(RtpSendBatchThreads, TheCallsLocksAreTakenInOneOrderWhateverTheirOrderInTheTick)
{
    CallSocket calls[2];
    CallSocket& lower = calls[0];
    CallSocket& higher = calls[1];
    ASSERT_LT(&lower.lock, &higher.lock);
    UdpPeer peer;
    RtpSendBatch batch;
    for (const bool higherFirst : {false, true}) {
        SCOPED_TRACE(higherFirst ? "the higher lock's call first" : "the lower lock's call first");
        batch.Queue((higherFirst ? higher : lower).Held(), Packet("first"), To(peer));
        batch.Queue((higherFirst ? lower : higher).Held(), Packet("second"), To(peer));
        std::unique_lock<std::shared_mutex> closing(higher.lock);
        std::thread timer([&] { batch.Flush(); });
        const bool lowerHeld = testsupport::waitUntil(
            [&] {
                if (!lower.lock.try_lock())
                    return true;
                lower.lock.unlock();
                return false;
            },
            testsupport::kPatience, std::chrono::microseconds(200));
        closing.unlock();
        timer.join();
        EXPECT_TRUE(lowerHeld) << "the burst waited for the higher lock without holding the lower";
        EXPECT_EQ(Texts(peer, 2), (std::vector<std::string>{"first", "second"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, RtpSendBatchBothWays, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& way) { return way.param ? "Ring" : "OneSendEach"; });

class RtpSendThroughBatch : public SendFixture {};

TEST_F(RtpSendThroughBatch, ATickQueuesAndTheBurstSendsUnlessTheCallClosedMeanwhile)
{
    Start();
    QueueTick(1000);
    QueueTick(1020);
    EXPECT_EQ(batch.Queued(), 1);
    EXPECT_TRUE(peer.Drain().empty());
    batch.Flush();
    const auto sent = peer.Receive(1000);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(ParseRtp(*sent).payload.size(), 160u);

    QueueTick(1040);
    EXPECT_EQ(batch.Queued(), 1);
    call->Close();
    batch.Flush();
    EXPECT_FALSE(peer.Receive(200).has_value()) << "a closed call's packet is dropped, not sent";
}

} // namespace
