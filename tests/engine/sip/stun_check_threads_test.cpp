// STUN checks of several lines at once, started from several threads, while the dialog thread runs the
// checks that follow: every answer counts only for the check it belongs to, and the check's socket goes
// with it.

#include "StunTestLine.h"

#include "engine/sip/Stack.h"

#include "support/LocalPorts.h"
#include "support/StunResponder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <latch>
#include <thread>

namespace {

using MTObjects::THolder;
using siptest::EngineRun;
using siptest::PublicAddressEvent;
using siptest::StunCheckedAccount;
using siptest::StunLineListener;
using testsupport::FreeLocalPort;
using testsupport::StunResponder;

struct CheckedLine {
    explicit CheckedLine(const std::string& server, int interval)
        : listener(new StunLineListener(interval)),
          line(siptest::LineWith(THolder<ILineListener>(listener.Get()), StunCheckedAccount(server)))
    {
    }
    THolder<StunLineListener> listener;
    THolder<ILine> line;
};

// Each line's RefreshPublicAddress on a thread of its own, all at once.
void refreshAllAtOnce(std::vector<std::unique_ptr<CheckedLine>>& lines)
{
    std::latch ready(static_cast<std::ptrdiff_t>(lines.size()));
    std::vector<std::thread> threads;
    for (auto& checked : lines) {
        threads.emplace_back([&ready, line = checked->line] {
            ready.arrive_and_wait();
            line->RefreshPublicAddress();
        });
    }
    for (auto& thread : threads)
        thread.join();
}

// UDP sockets of this process bound at `port`: the SIP stack's own and the checks'.
int udpSocketsAt(int port)
{
    int count = 0;
    DIR* folder = opendir("/proc/self/fd");
    while (const dirent* entry = folder ? readdir(folder) : nullptr) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_in local {};
        socklen_t localLength = sizeof local;
        int type = 0;
        socklen_t typeLength = sizeof type;
        if (fd != dirfd(folder) && getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0
            && local.sin_family == AF_INET && ntohs(local.sin_port) == port
            && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_DGRAM)
            ++count;
    }
    if (folder)
        closedir(folder);
    return count;
}

TEST(StunCheckThreads, LinesCheckingAtOnceFromTheirOwnThreadsEachGetTheirAnswerOnTheDialogThread)
{
    EngineRun engine(FreeLocalPort(1));
    ASSERT_TRUE(engine.Started());
    const int sipPort = CurrentStack()->SipPort();
    StunResponder responder;
    const std::string server = "127.0.0.1:" + std::to_string(responder.Port());
    std::vector<std::unique_ptr<CheckedLine>> lines;
    for (int i = 0; i < 6; ++i) {
        lines.push_back(std::make_unique<CheckedLine>(server, 1));
        ASSERT_TRUE(lines.back()->line);
    }
    refreshAllAtOnce(lines);
    for (auto& checked : lines)
        ASSERT_GE(checked->listener->WaitForResults(2).size(), 2u);
    // Again, while each line's next check is under way: the new chain replaces it.
    refreshAllAtOnce(lines);
    for (auto& checked : lines) {
        const std::vector<PublicAddressEvent> results = checked->listener->WaitForResults(5);
        ASSERT_GE(results.size(), 5u);
        for (const PublicAddressEvent& result : results) {
            EXPECT_TRUE(result.found);
            EXPECT_EQ(result.ip, "198.51.100.7");
            EXPECT_EQ(result.port, sipPort + StunResponder::kPortOffset);
            EXPECT_TRUE(result.onDialogThread);
        }
    }
    // The checks share one socket beside the stack's on the SIP port.
    int sockets = -1;
    CurrentStack()->Post([&sockets, sipPort] { sockets = udpSocketsAt(sipPort); });
    ASSERT_TRUE(siptest::DialogThreadCaughtUp());
    EXPECT_GE(sockets, 1);
    EXPECT_LE(sockets, 2);
}

// Two checks towards one server, whose one answer belongs to one of them: only that one succeeds.
TEST(StunCheckThreads, AnAnswerCountsOnlyForTheCheckItBelongsTo)
{
    EngineRun engine(FreeLocalPort(1));
    ASSERT_TRUE(engine.Started());
    StunResponder responder(StunResponder::Mode::FirstOnly);
    const std::string server = "127.0.0.1:" + std::to_string(responder.Port());
    std::vector<std::unique_ptr<CheckedLine>> lines;
    lines.push_back(std::make_unique<CheckedLine>(server, 0));
    lines.push_back(std::make_unique<CheckedLine>(server, 0));
    refreshAllAtOnce(lines);
    int found = 0;
    for (auto& checked : lines) {
        const std::vector<PublicAddressEvent> results = checked->listener->WaitForResults(1);
        ASSERT_EQ(results.size(), 1u);
        found += results[0].found;
    }
    EXPECT_EQ(found, 1);
    EXPECT_GE(responder.Requests(), 3) << "the unanswered check repeats its request";
}

// A check's socket lives from its request until it has run; one that the engine's stop overtakes goes with it.
// Afterwards the port admits no other socket.
TEST(StunCheckThreads, TheChecksSocketGoesWhenItHasRunOrTheEngineStops)
{
    StunResponder responder;
    const std::string server = "127.0.0.1:" + std::to_string(responder.Port());
    int sipPort = 0;
    THolder<StunLineListener> unanswered;
    {
        EngineRun engine(FreeLocalPort(1));
        ASSERT_TRUE(engine.Started());
        sipPort = CurrentStack()->SipPort();
        CheckedLine checked(server, 0);
        checked.line->RefreshPublicAddress();
        ASSERT_TRUE(responder.WaitForRequests(1, std::chrono::seconds(10)));
        EXPECT_EQ(udpSocketsAt(sipPort), 2) << "the stack's and the check's";
        ASSERT_EQ(checked.listener->WaitForResults(1).size(), 1u);
        EXPECT_TRUE(siptest::DialogThreadCaughtUp());
        EXPECT_EQ(udpSocketsAt(sipPort), 1);
        EXPECT_FALSE(siptest::AnotherSocketJoins(sipPort)) << "with the check over, the SIP port admits no other socket";

        CheckedLine stopped(server, 0);
        stopped.line->RefreshPublicAddress();
        ASSERT_TRUE(responder.WaitForRequests(2, std::chrono::seconds(10)));
        unanswered = stopped.listener;
    }
    EXPECT_EQ(udpSocketsAt(sipPort), 0);
    EXPECT_TRUE(unanswered->Results().empty());
}

} // namespace
