// The SIP stack of a registered line at rest: what it must still do on time, and how rarely its thread wakes.

#include "SipTestEngine.h"

#include "engine/sip/DialogThread.h"
#include "engine/sip/Stack.h"

#include "support/LocalPorts.h"
#include "support/SippPeer.h"
#include "support/WaitUntil.h"

#include <chrono>
#include <fstream>
#include <future>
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

pid_t dialogThreadTid()
{
    std::promise<pid_t> tid;
    CurrentStack()->Post([&] { tid.set_value(gettid()); });
    return tid.get_future().get();
}

// How many times the thread has gone to sleep and been woken: each wait that blocks is one switch.
long contextSwitches(pid_t tid)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    long total = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

// The stack's periodic timer may be deferred while idle: it must still refresh a binding of 20 s before
// the binding ends (the registrar's wait for the refresh fails when it is gone).
TEST(IdleStackPeer, RefreshesAShortBindingBeforeItEnds)
{
    SippPeer sipp(testsupport::ScenarioFile("registrar_short_binding.xml"), 1,
        {{"seconds", "20"}, {"milliseconds", "20000"}});
    ASSERT_TRUE(sipp.Ok()) << sipp.Output();
    RegisteredIdleLine run(sipp.Port(), 20);
    ASSERT_TRUE(run.engine.Started());
    auto registers = [&] {
        const std::string messages = sipp.Messages();
        size_t n = 0;
        for (size_t at = messages.find("REGISTER sip:"); at != std::string::npos;
             at = messages.find("REGISTER sip:", at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return registers() >= 2; }, std::chrono::seconds(30),
        std::chrono::milliseconds(20))) << sipp.Output() << sipp.Messages();
    run.line->Unregister();
    EXPECT_EQ(sipp.Wait(30), 0) << sipp.Output() << sipp.Messages();
}

// Idle and registered, the dialog thread sleeps: no wake-up each second. A thread that sleeps is not
// preempted, so other load on the machine does not add switches. Its stop, which unregisters the line,
// still ends as soon as the user agent's next tick sees the answer (a second at most).
TEST(IdleStackPeer, AnIdleRegisteredStackSleepsAndStillStopsPromptly)
{
    SippPeer sipp(testsupport::ScenarioFile("registrar_plain.xml"), 1);
    ASSERT_TRUE(sipp.Ok()) << sipp.Output();
    RegisteredIdleLine run(sipp.Port(), 120);
    ASSERT_TRUE(run.engine.Started());
    ASSERT_EQ(siptest::Describe(run.listener->WaitFor(2)), (std::vector<std::string> {"R", "C0"}))
        << sipp.Messages();
    const pid_t tid = dialogThreadTid();
    const long before = contextSwitches(tid);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    // The return from the look-up of the thread's id, and one deferred tick at most.
    EXPECT_LE(contextSwitches(tid) - before, 2);

    const auto stopStarted = std::chrono::steady_clock::now();
    StopSIPEngine();
    EXPECT_LT(std::chrono::steady_clock::now() - stopStarted, std::chrono::milliseconds(1500));
    EXPECT_EQ(sipp.Wait(30), 0) << sipp.Output() << sipp.Messages();
}

} // namespace
