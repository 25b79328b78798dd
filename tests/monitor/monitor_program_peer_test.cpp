#include "monitor/service/app/OtherUsers.h"
#include "platform/MarkerWindow.h"

#include "support/ChildProcess.h"
#include "support/ProcessNamespace.h"
#include "support/ProgramRunner.h"
#include "support/TempFolder.h"
#include "support/TempGatewayEnv.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using testsupport::ChildProcess;
using testsupport::waitUntil;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The real VelmarTolvaneMon: its window on Qt's offscreen platform, found the way a second start finds it.
// The program counts its copies on the whole computer: the tests see only their own namespace's processes.
class MonitorProgram : public ::testing::Test {
protected:
    MonitorProgram() { env.setVariable("QT_QPA_PLATFORM", "offscreen"); }
    void SetUp() override { VT_SKIP_WITHOUT_PROCESS_NAMESPACE(); }

    static std::string program() { return std::string(VT_BIN_DIR) + "/VelmarTolvaneMon"; }
    // The marker's title: the folder of the core library, as the program itself resolves it.
    static std::string title()
    {
        return (std::filesystem::canonical(VT_BIN_DIR) / "VelmarTolvaneMonitor").string();
    }
    static platform::MarkerWindow::Reply query()
    {
        return platform::MarkerWindow::send(title(), platform::WM_UNIAPP_QUERY);
    }
    static bool dialogRuns()
    {
        const auto reply = query();
        return reply.answered && reply.result != 0;
    }

    // No copy that an earlier test of this program left may count.
    void startWindow()
    {
        ASSERT_EQ(monitor::countOtherMonitorProcesses(getpid(), program()), 0) << "another copy of the monitor program runs";
        ASSERT_TRUE(window.start({{program()}, {}, windowOutput.string()})) << window.error();
        ASSERT_TRUE(waitUntil(dialogRuns, testsupport::kPatience, 50ms)) << vt_test::readFileIfAny(windowOutput);
    }

    struct Run {
        ProgramResult result;
        Clock::duration took;
    };
    static Run run(const std::vector<std::string>& words)
    {
        const auto started = Clock::now();
        ProgramResult result = runProgram(program(), words);
        return {result, Clock::now() - started};
    }

    TempGatewayEnv env;
    std::filesystem::path windowOutput = env.root() / "window.out";
    ChildProcess window;
};

TEST_F(MonitorProgram, SecondStartEndsAndTheFirstWindowRunsOn)
{
    startWindow();
    const Run second = run({});
    EXPECT_EQ(second.result.exitCode, 0) << second.result.err;
    EXPECT_LT(second.took, 10s);
    EXPECT_TRUE(second.result.err.empty()) << second.result.err;
    EXPECT_TRUE(window.running());
    EXPECT_TRUE(dialogRuns());
    EXPECT_EQ(run({"close"}).result.exitCode, 0);
}

TEST_F(MonitorProgram, CloseReturnsOnlyWhenTheDialogHasEndedAndTwoHundredMillisecondsMore)
{
    startWindow();
    // Every answer that still names the dialog was made after the query was sent: the dialog ended after the
    // latest such send.
    std::atomic<bool> stop{false};
    std::atomic<Clock::rep> lastRunningQuery{0};
    std::thread watcher([&] {
        while (!stop) {
            const auto sent = Clock::now();
            if (dialogRuns())
                lastRunningQuery = sent.time_since_epoch().count();
            std::this_thread::sleep_for(5ms);
        }
    });
    const Run close = run({"close"});
    const auto returned = Clock::now();
    stop = true;
    watcher.join();

    EXPECT_EQ(close.result.exitCode, 0) << close.result.err;
    EXPECT_FALSE(dialogRuns());
    EXPECT_GE(returned - Clock::time_point(Clock::duration(lastRunningQuery.load())), 200ms);
    EXPECT_EQ(window.exitCodeWithin(10s), 0) << vt_test::readFileIfAny(windowOutput);
}

// "At once": the program's own start and end, with no wait for a window (the sanitizer builds take seconds
// for that alone).
TEST_F(MonitorProgram, CloseWithNothingRunningEndsAtOnce)
{
    const Run close = run({"close"});
    EXPECT_EQ(close.result.exitCode, 0) << close.result.err;
    EXPECT_LT(close.took, 10s);
    EXPECT_FALSE(query().found);
}

TEST_F(MonitorProgram, CloseServiceWithoutTheServiceEndsAtOnceAndWritesNothing)
{
    for (const auto& words : {std::vector<std::string>{"close", "service"}, std::vector<std::string>{"SERVICE close"}}) {
        const Run run = MonitorProgram::run(words);
        EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
        EXPECT_LT(run.took, 10s);
    }
    EXPECT_TRUE(std::filesystem::is_empty(env.runDir()));
    EXPECT_TRUE(std::filesystem::is_empty(env.commonAppData()));
}

TEST_F(MonitorProgram, ServiceWinsOverCloseAndLeavesTheWindowAlone)
{
    startWindow();
    const Run run = MonitorProgram::run({"close", "service"});
    EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_TRUE(window.running());
    EXPECT_TRUE(dialogRuns());
    EXPECT_EQ(MonitorProgram::run({"close"}).result.exitCode, 0);
    EXPECT_EQ(window.exitCodeWithin(10s), 0);
}

TEST_F(MonitorProgram, WithoutTheStopEventOneLineOnStderrAndTheWindowStarts)
{
    // A prefix that cannot name a shared-memory segment; the marker's socket name takes it.
    env.setVariable("VELMAR_IPC_PREFIX", env.ipcPrefix() + "no/segment.");
    startWindow();
    const std::string output = vt_test::readFileIfAny(windowOutput);
    // Qt may have its own say there too.
    const std::string line = "\nVelmarTolvaneMon: Cannot create stop channels synchronization: ";
    const size_t at = ("\n" + output).find(line);
    EXPECT_NE(at, std::string::npos) << output;
    EXPECT_EQ(("\n" + output).find(line, at + 1), std::string::npos) << output;
    EXPECT_EQ(output.find('\a'), std::string::npos) << "a bell into a file";
    EXPECT_EQ(run({"close"}).result.exitCode, 0);
    EXPECT_EQ(window.exitCodeWithin(10s), 0);
}

} // namespace
