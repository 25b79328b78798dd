// The SIP stack of a registered line at rest: what its periodic tick must still do on time.

#include "SipTestEngine.h"

#include "support/LocalPorts.h"
#include "support/SippPeer.h"
#include "support/WaitUntil.h"

#include <chrono>
#include <string>
#include <vector>
#include <gtest/gtest.h>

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

// The stack refreshes a binding of 20 s before it ends (the registrar's wait for the refresh fails when it is gone).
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

// Stopping the engine of a registered line unregisters it and ends as soon as the user agent's next tick
// sees the answer: within a second and a little.
TEST(IdleStackPeer, TheStopOfARegisteredLineEndsWithinTheUserAgentsTick)
{
    SippPeer sipp(testsupport::ScenarioFile("registrar_plain.xml"), 1);
    ASSERT_TRUE(sipp.Ok()) << sipp.Output();
    RegisteredIdleLine run(sipp.Port(), 120);
    ASSERT_TRUE(run.engine.Started());
    ASSERT_EQ(siptest::Describe(run.listener->WaitFor(2)), (std::vector<std::string> {"R", "C0"}))
        << sipp.Messages();
    const auto stopStarted = std::chrono::steady_clock::now();
    StopSIPEngine();
    EXPECT_LT(std::chrono::steady_clock::now() - stopStarted, std::chrono::milliseconds(1500));
    EXPECT_EQ(sipp.Wait(30), 0) << sipp.Output() << sipp.Messages();
}

} // namespace
