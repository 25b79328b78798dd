// The TCP reachability probe against real sockets on 127.0.0.1.
#include "common/ServerPortChecker.h"
#include "platform/WakeupFd.h"
#include "support/GateMonListener.h"
#include "support/LoopbackTcpServer.h"
#include "support/SleepingThread.h"
#include "support/WaitUntil.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Report {
    int reachable;
    int previous; // the state the handler saw
};

class RecordingChecker : public CServerPortChecker {
public:
    ~RecordingChecker() override { shutdown(); }

    // The first `count` reports (fewer when they do not come within a generous guard time).
    std::vector<Report> waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, 60s, [&] { return m_reports.size() >= count; });
        return std::vector<Report>(m_reports.begin(),
                                   m_reports.begin() + static_cast<long>(std::min(count, m_reports.size())));
    }
    // The probe thread, once it has reported.
    pid_t probeThread() const { return m_probeThread.load(); }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_reports.clear();
    }

    // From now on every "reachable" report holds the ones after it until `resume` is raised.
    void holdOnReachable(platform::WakeupFd* resume) { m_resume = resume; }

protected:
    void onElapse(int reachable) override
    {
        m_probeThread = static_cast<pid_t>(syscall(SYS_gettid));
        if (reachable && m_resume.load())
            holdReportsUntil(*m_resume.load());
        std::lock_guard<std::mutex> lock(m_lock);
        m_reports.push_back({reachable, state()});
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Report> m_reports;
    std::atomic<pid_t> m_probeThread{0};
    std::atomic<platform::WakeupFd*> m_resume{nullptr};
};

using TestServer = vt_test::LoopbackTcpServer;

TEST(ServerPortChecker, SlicesTheIntervalInto200MsStepsOrOneWholeSlice)
{
    struct Case {
        std::uint32_t interval;
        std::uint32_t slice;
        std::uint32_t count;
    };
    const std::vector<Case> cases = {
        {1000, 200, 5}, {150, 150, 1}, {1, 1, 1}, {199, 199, 1}, {200, 200, 1}, {399, 200, 1}, {400, 200, 2},
        {30000, 200, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        const CServerPortChecker::Slicing s = CServerPortChecker::slicing(c.interval);
        EXPECT_EQ(s.sliceMs, c.slice);
        EXPECT_EQ(s.count, c.count);
    }
}

TEST(ServerPortChecker, StartsNothingWithoutAPortOrAnInterval)
{
    RecordingChecker checker;
    EXPECT_FALSE(checker.init("127.0.0.1", 0, 1000));
    EXPECT_FALSE(checker.init("127.0.0.1", 5060, 0));
    EXPECT_EQ(checker.port(), 0);
    EXPECT_EQ(checker.interval(), 0u);
    EXPECT_EQ(checker.state(), CServerPortChecker::kUnknown);
}

TEST(ServerPortCheckerThreads, KeepsTheHostNameWithinItsLimit)
{
    vt_test::RefusingPort refusing;
    struct Case {
        const char* name;
        std::string host;
        std::string expected;
    };
    const std::string accented = std::string(126, 'a') + "\xC3\xA9"; // the two-byte character would end at 128
    const std::vector<Case> cases = {
        {"null", "", "127.0.0.1"},
        {"long", std::string(200, 'h'), std::string(127, 'h')},
        {"character boundary", accented, std::string(126, 'a')},
        {"ordinary", "localhost", "localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingChecker checker;
        ASSERT_TRUE(checker.init(c.host.empty() ? nullptr : c.host.c_str(), refusing.port(), 150));
        EXPECT_EQ(checker.host(), c.expected);
        checker.shutdown();
        EXPECT_EQ(checker.port(), 0);
    }
}

TEST(ServerPortCheckerThreads, AKeptConnectionIsReachableEveryIntervalOnOneConnection)
{
    TestServer server(TestServer::Keep);
    RecordingChecker checker;
    ASSERT_TRUE(checker.init("127.0.0.1", server.port(), 150));
    const std::vector<Report> reports = checker.waitFor(4);
    ASSERT_EQ(reports.size(), 4u);
    // The first report is a change from the unknown state; the connection is kept, not renewed.
    EXPECT_EQ(reports[0].previous, 0);
    for (const Report& r : reports)
        EXPECT_EQ(r.reachable, 1);
    EXPECT_EQ(server.accepted(), 1);

    // After a restart the first report again looks like a change.
    checker.shutdown();
    EXPECT_EQ(checker.state(), CServerPortChecker::kUnknown);
    checker.clear();
    ASSERT_TRUE(checker.init("127.0.0.1", server.port(), 1000));
    const std::vector<Report> again = checker.waitFor(1);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].reachable, 1);
    EXPECT_EQ(again[0].previous, 0);
}

TEST(ServerPortCheckerThreads, AKeptConnectionLeavesTheProbeAsleepUntilTheNextReportOrTheStop)
{
    // A minute between reports: the probe sleeps on its socket through all the slices of it, then the
    // stop ends that sleep and the checker returns to idle.
    TestServer server(TestServer::Keep);
    RecordingChecker checker;
    ASSERT_TRUE(checker.init("127.0.0.1", server.port(), 60000));
    const std::vector<Report> reports = checker.waitFor(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].reachable, 1);
    EXPECT_TRUE(testsupport::staysAsleepIn(testsupport::taskFolder(getpid(), checker.probeThread()), SYS_poll));
    checker.shutdown();
    EXPECT_EQ(checker.port(), 0);
    EXPECT_EQ(checker.state(), CServerPortChecker::kUnknown);
}

// A probe whose handler holds the reports after each "reachable" until `resume` is raised.
struct HeldProbe {
    HeldProbe() { checker.holdOnReachable(&resume); }

    ::testing::AssertionResult staysAsleep(std::chrono::milliseconds span = 300ms) const
    {
        return testsupport::staysAsleepIn(testsupport::taskFolder(getpid(), checker.probeThread()), SYS_poll, span);
    }

    platform::WakeupFd resume;
    RecordingChecker checker;
};

TEST(ServerPortCheckerThreads, AHeldProbeSleepsUntilResumedThenReportsAtOnceAndEveryIntervalAgain)
{
    TestServer server(TestServer::Keep);
    HeldProbe probe;
    ASSERT_TRUE(probe.checker.init("127.0.0.1", server.port(), 150));
    ASSERT_EQ(probe.checker.waitFor(1).size(), 1u);
    // Without the hold a report would come every 150 ms.
    EXPECT_TRUE(probe.staysAsleep(600ms));

    // The raise wakes it for one report, which holds again; a handler that stops holding gets one every
    // interval on the same connection.
    probe.resume.raise();
    ASSERT_EQ(probe.checker.waitFor(2).size(), 2u);
    EXPECT_TRUE(probe.staysAsleep());
    probe.checker.holdOnReachable(nullptr);
    probe.resume.raise();
    const std::vector<Report> reports = probe.checker.waitFor(5);
    ASSERT_EQ(reports.size(), 5u);
    for (const Report& r : reports)
        EXPECT_EQ(r.reachable, 1);
    EXPECT_EQ(server.accepted(), 1);
}

TEST(ServerPortCheckerThreads, AHeldProbeStillSeesThePeerGoAndTheStopAtOnce)
{
    // A minute between reports: only the held wait's look at the socket brings the loss within the guard.
    TestServer kept(TestServer::Keep);
    HeldProbe probe;
    ASSERT_TRUE(probe.checker.init("127.0.0.1", kept.port(), 60000));
    ASSERT_EQ(probe.checker.waitFor(1).size(), 1u);
    ASSERT_TRUE(probe.staysAsleep());
    kept.close();
    const std::vector<Report> reports = probe.checker.waitFor(2);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].reachable, 0);
    // Refused now: the probe pauses between attempts, and the stop ends that too.
    probe.checker.shutdown();
    EXPECT_EQ(probe.checker.port(), 0);
}

TEST(ServerPortCheckerThreads, ARefusedPortIsNotReachable)
{
    vt_test::RefusingPort refusing;
    for (std::uint32_t interval : {150u, 1000u}) {
        SCOPED_TRACE(interval);
        RecordingChecker checker;
        ASSERT_TRUE(checker.init("127.0.0.1", refusing.port(), interval));
        const std::vector<Report> reports = checker.waitFor(2);
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0].reachable, 0);
        EXPECT_EQ(reports[0].previous, 1);
        EXPECT_EQ(reports[1].reachable, 0);
        EXPECT_EQ(reports[1].previous, 0);
    }
}

TEST(ServerPortCheckerThreads, ARefusedHostThatStartsListeningIsReportedReachableLongBeforeTheNextInterval)
{
    // Named, so that the probe's own look-up is in play; a minute between reports, so that only the
    // attempt of each slice can see the listener come.
    vt_test::RefusingPort port;
    RecordingChecker checker;
    ASSERT_TRUE(checker.init("localhost", port.port(), 60000));
    std::vector<Report> reports = checker.waitFor(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].reachable, 0);
    // Refused a few more times after the report, so that what sees the listener is a slice's attempt.
    std::this_thread::sleep_for(1s);

    ASSERT_TRUE(port.listen());
    const auto listening = std::chrono::steady_clock::now();
    reports = checker.waitFor(2);
    const auto took = std::chrono::steady_clock::now() - listening;
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].reachable, 1);
    EXPECT_LT(took, 10s) << "a report of the interval, not the slice's attempt";
}

TEST(ServerPortCheckerThreads, AConnectionTheServerEndsAfterAWhileIsReplacedAndTheHostStaysReachable)
{
    // Open past an interval, then closed by a server still there: a new connection at once, and no report
    // calls the host unreachable. Then the server goes: the new connection is refused, reported at once.
    TestServer server(TestServer::Keep);
    RecordingChecker checker;
    ASSERT_TRUE(checker.init("127.0.0.1", server.port(), 150));
    ASSERT_EQ(checker.waitFor(3).size(), 3u);
    server.dropConnections();
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.accepted() == 2; }));
    std::vector<Report> reports = checker.waitFor(6);
    ASSERT_EQ(reports.size(), 6u);
    for (const Report& r : reports)
        EXPECT_EQ(r.reachable, 1);

    checker.clear();
    server.close();
    // One report of the open connection may still fall between the clear and the close.
    reports = checker.waitFor(2);
    ASSERT_EQ(reports.size(), 2u);
    const Report& gone = reports[0].reachable == 0 ? reports[0] : reports[1];
    EXPECT_EQ(gone.reachable, 0);
    EXPECT_EQ(gone.previous, 1);
    EXPECT_EQ(server.accepted(), 2);
}

TEST(ServerPortCheckerThreads, APeerThatClosesOrSendsIsReportedAtOnceAndReconnected)
{
    // With five slices per report, the report right after a lost connection still comes at once, and the
    // new connection is reported as soon as it is made: one "reachable" per accepted connection. The same
    // for a held probe with a minute between reports, whose wait still looks at its socket.
    for (const bool held : {false, true}) {
        for (TestServer::Mode mode : {TestServer::Close, TestServer::Talk}) {
            SCOPED_TRACE(std::string(mode == TestServer::Close ? "close" : "talk") + (held ? ", held" : ""));
            TestServer server(mode);
            platform::WakeupFd resume;
            RecordingChecker checker;
            if (held)
                checker.holdOnReachable(&resume);
            ASSERT_TRUE(checker.init("127.0.0.1", server.port(), held ? 60000 : 1000));
            const std::vector<Report> reports = checker.waitFor(6);
            ASSERT_EQ(reports.size(), 6u);
            for (std::size_t i = 0; i < reports.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(reports[i].reachable, i % 2 == 0 ? 1 : 0);
            }
            checker.shutdown();
            EXPECT_GE(server.accepted(), 3);
        }
    }
}

} // namespace
