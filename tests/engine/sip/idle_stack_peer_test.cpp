// The SIP stack of a registered line at rest: how rarely its thread wakes, and what its deferred tick must
// still do on time.

#include "SipTestEngine.h"

#include "engine/sip/Stack.h"

#include "support/LocalPorts.h"
#include "support/SippPeer.h"
#include "support/WaitUntil.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <future>
#include <iomanip>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using MTObjects::THolder;
using siptest::EngineRun;
using siptest::RecordingLineListener;
using testsupport::FreeLocalPort;
using testsupport::SippPeer;

struct RegisteredIdleLine {
    RegisteredIdleLine(int registrarPort, int seconds) : engine(FreeLocalPort(1))
    {
        if (!engine.Started())
            return;
        line = siptest::MakeLine(listener);
        LineParams params = siptest::TestAccount(registrarPort);
        params.registrationTime = seconds;
        line->SetParams(params);
        line->Register();
    }
    EngineRun engine;
    THolder<RecordingLineListener> listener {new RecordingLineListener()};
    THolder<ILine> line;
};

// The line's engine started and its registration was answered.
testing::AssertionResult registeredOn(const SippPeer& sipp, RegisteredIdleLine& run)
{
    if (!run.engine.Started())
        return testing::AssertionFailure() << "the engine did not start";
    const std::vector<std::string> events = siptest::Describe(run.listener->WaitFor(2));
    if (events != std::vector<std::string> {"R", "C0"})
        return testing::AssertionFailure() << "line events " << testing::PrintToString(events) << "\n"
                                           << sipp.Messages();
    return testing::AssertionSuccess();
}

pid_t dialogThreadTid()
{
    std::promise<pid_t> tid;
    CurrentStack()->Post([&] { tid.set_value(gettid()); });
    return tid.get_future().get();
}

// How many times the thread has gone to sleep of its own accord. Other load on the machine preempts a
// thread (the other, involuntary count) but never makes it sleep.
long voluntarySwitches(pid_t tid)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    }
    return -1;
}

// The moments (seconds of the day) at which sipp received each REGISTER, by its CSeq number, from its log.
std::map<long, std::vector<double>> registersReceived(const std::string& messages)
{
    std::map<long, std::vector<double>> received;
    const std::string mark = "----------------------------------------------- ";
    for (size_t at = messages.find(mark); at != std::string::npos;) {
        const size_t next = messages.find(mark, at + mark.size());
        const std::string block = messages.substr(at + mark.size(), next == std::string::npos ? std::string::npos : next - at - mark.size());
        at = next;
        const size_t cseq = block.find("CSeq:");
        if (block.find("message received") == std::string::npos || block.find("\nREGISTER sip:") == std::string::npos
            || cseq == std::string::npos)
            continue;
        std::tm when {};
        double seconds = 0;
        std::istringstream stamp(block.substr(0, block.find('\n')));
        stamp >> std::get_time(&when, "%Y-%m-%d %H:%M:") >> seconds;
        if (stamp.fail())
            continue;
        received[std::stol(block.substr(cseq + 5))].push_back(when.tm_hour * 3600.0 + when.tm_min * 60.0 + seconds);
    }
    return received;
}

// Idle and registered, the stack's thread sleeps: the user agent's tick no longer wakes it each second.
TEST(IdleStackPeer, AnIdleRegisteredStackDoesNotWakeEachSecond)
{
    SippPeer sipp(testsupport::ScenarioFile("registrar_plain.xml"), 1);
    ASSERT_TRUE(sipp.Ok()) << sipp.Output();
    RegisteredIdleLine run(sipp.Port(), 120);
    ASSERT_TRUE(registeredOn(sipp, run));
    const pid_t tid = dialogThreadTid();
    // The tick stays close to its second for a moment after the registrar's answer.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long before = voluntarySwitches(tid);
    std::this_thread::sleep_for(std::chrono::seconds(6));
    // The grant of 120 s lets the tick sleep 10 s: one wake-up at most in these 6 s, where it woke each second.
    EXPECT_LE(voluntarySwitches(tid) - before, 1);
    run.line->Unregister();
    EXPECT_EQ(sipp.Wait(30), 0) << sipp.Output() << sipp.Messages();
}

// A refresh that the deferred tick sends and that goes unanswered is sent again after timer E's first
// interval (500 ms), not when the stack next wakes for something else.
TEST(IdleStackPeer, RetransmitsAnUnansweredRefreshOnTime)
{
    SippPeer sipp(testsupport::ScenarioFile("registrar_slow_refresh.xml"), 1,
        {{"seconds", "20"}, {"answerAfter", "1200"}});
    ASSERT_TRUE(sipp.Ok()) << sipp.Output();
    RegisteredIdleLine run(sipp.Port(), 20);
    ASSERT_TRUE(registeredOn(sipp, run));
    // The refresh comes within 15 s, unanswered for 1.2 s.
    std::optional<double> gap;
    auto retransmitted = [&] {
        for (const auto& [cseq, moments] : registersReceived(sipp.Messages())) {
            if (moments.size() >= 2)
                gap = moments[1] - moments[0];
        }
        return gap.has_value();
    };
    ASSERT_TRUE(testsupport::waitUntil(retransmitted, std::chrono::seconds(20), std::chrono::milliseconds(50)))
        << sipp.Messages();
    EXPECT_GT(*gap, 0.4) << sipp.Messages();
    EXPECT_LT(*gap, 0.8) << sipp.Messages();
    run.line->Unregister();
    EXPECT_EQ(sipp.Wait(30), 0) << sipp.Output() << sipp.Messages();
}

// The stack refreshes a binding of 20 s before it ends (the registrar's wait for the refresh fails when it is gone).
TEST(IdleStackPeer, RefreshesAShortBindingBeforeItEnds)
{
    SippPeer sipp(testsupport::ScenarioFile("registrar_short_binding.xml"), 1,
        {{"seconds", "20"}, {"milliseconds", "20000"}});
    ASSERT_TRUE(sipp.Ok()) << sipp.Output();
    RegisteredIdleLine run(sipp.Port(), 20);
    ASSERT_TRUE(run.engine.Started());
    auto registers = [&] {
        size_t n = 0;
        for (const auto& [cseq, moments] : registersReceived(sipp.Messages()))
            n += moments.size();
        return n;
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return registers() >= 2; }, std::chrono::seconds(30),
        std::chrono::milliseconds(20))) << sipp.Output() << sipp.Messages();
    run.line->Unregister();
    EXPECT_EQ(sipp.Wait(30), 0) << sipp.Output() << sipp.Messages();
}

// Stopping the engine of a registered line unregisters it and ends as soon as the user agent's next tick
// sees the answer: within a second and a little.
TEST(IdleStackPeer, TheStopOfARegisteredLineEndsWithinTheUserAgentsTick)
{
    SippPeer sipp(testsupport::ScenarioFile("registrar_plain.xml"), 1);
    ASSERT_TRUE(sipp.Ok()) << sipp.Output();
    RegisteredIdleLine run(sipp.Port(), 120);
    ASSERT_TRUE(registeredOn(sipp, run));
    const auto stopStarted = std::chrono::steady_clock::now();
    StopSIPEngine();
    EXPECT_LT(std::chrono::steady_clock::now() - stopStarted, std::chrono::milliseconds(1500));
    EXPECT_EQ(sipp.Wait(30), 0) << sipp.Output() << sipp.Messages();
}

} // namespace
