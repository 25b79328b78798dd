// The window's Start and Stop of a gateway service that is slow to answer: the real service object over the
// built-in supervisor and a stand-in service that stays pending for seconds, or for ever. The window goes
// on painting while it waits, and its boxes and log lines are those of a quick service.
#include "monitor/service/service/IGatewayService.h"
#include "monitor/service/service/IServiceWork.h"
#include "monitor/service/supervisor/SupervisorStatus.h"
#include "monitor/service/service/TolvaneMonService.h"
#include "monitor/ui/MonitorCommands.h"
#include "monitor/ui/TolvaneMonDlg.h"

#include "support/LogCapture.h"
#include "support/TempGatewayEnv.h"
#include "support/monitor/KeyboardWalk.h"
#include "support/monitor/OffscreenQt.h"
#include "support/monitor/PaintWatch.h"
#include "support/monitor/RecordingMessageBoxes.h"
#include "support/monitor/WindowFakes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

using monitor::IMessageBoxes;
using std::chrono::milliseconds;

namespace {

class PendingServiceWork final : public monitor::IServiceWork {
public:
    void serviceRun(platform::ManualResetEvent&) override {}
};

// The window with its commands over the real service object, whose unit runs the slow stand-in with the
// times of the test; one channel, the account settings and a Skype client, so that Start gets to the service.
class SlowService : public ::testing::Test {
protected:
    void SetUp() override
    {
        vt_test::ensureOffscreenApplication();
        manager.gatewaySettings.pbxAddress = "pbx.example";
        manager.gatewaySettings.accountPrefix = "VelmarGW";
        manager.gatewaySettings.accountPass = "secret";
        manager.add(1, "2001", 5062);
    }
    void TearDown() override
    {
        commands.reset();
        dialog.reset();
        // A stand-in that never ends is killed, as the service's own tests do.
        const auto status = monitor::readSupervisorStatus();
        if (status && status->pid > 0 && monitor::processStartTime(status->pid) == status->startTime)
            kill(status->pid, SIGKILL);
    }

    void open(long startMs, long stopMs, milliseconds limit)
    {
        const std::vector<std::string> commandLine{VT_TESTS_DIR "/programs/vt_slow_service", std::to_string(startMs),
                                                   std::to_string(stopMs)};
        ASSERT_TRUE(service.Install(&commandLine));
        service.setWaitLimit(limit);
        dialog = std::make_unique<monitor::ui::CTolvaneMonDlg>(monitor::ui::MonitorWindowParts{manager, gateway},
                                                               boxes);
        commands = std::make_unique<monitor::ui::CMonitorCommands>(*dialog);
        dialog->initDialog();
        ASSERT_TRUE(vt_test::processEventsUntil([&] { return manager.initCalls > 0; }));
        ASSERT_TRUE(vt_test::showActive(*dialog));
        vt_test::processEventsUntil([] { return false; }, milliseconds(100));
        watch = std::make_unique<vt_test::PaintWatch>(*dialog->findChild<QWidget*>("1180"));
    }

    // The command as a click runs it.
    vt_test::PaintWatch::Run run(int command)
    {
        const vt_test::PaintWatch::Run ran = watch->run([&] { commands->dispatch(command); });
        EXPECT_GE(ran.took.count(), 0) << "the command did not end";
        return ran;
    }
    testsupport::RecordingMessageBoxes::Box box(const char* text, IMessageBoxes::Icon icon) const
    {
        return {static_cast<QWidget*>(dialog.get()), text, icon, IMessageBoxes::Buttons::ok, "Velmar Tolvane\u2122"};
    }

    TempGatewayEnv env;
    PendingServiceWork work;
    monitor::CTolvaneMonService service{work};
    monitor::CGatewayService gateway{service};
    vt_test::FakeChannelManager manager;
    testsupport::RecordingMessageBoxes boxes;
    std::unique_ptr<monitor::ui::CTolvaneMonDlg> dialog;
    std::unique_ptr<monitor::ui::CMonitorCommands> commands;
    std::unique_ptr<vt_test::PaintWatch> watch;
};

TEST_F(SlowService, StartAndStopTakingFiveSecondsKeepTheWindowPainting)
{
    open(5000, 5000, monitor::CNTService::kDefaultWaitLimit);
    vt_test::LogCapture log;
    boxes.script(IMessageBoxes::Answer::ok);
    boxes.script(IMessageBoxes::Answer::ok);

    const vt_test::PaintWatch::Run start = run(1157);
    EXPECT_GE(start.took, milliseconds(5000));
    EXPECT_GT(start.paintsWhileRunning, 0);
    EXPECT_TRUE(gateway.isRunning());

    const vt_test::PaintWatch::Run stop = run(1156);
    EXPECT_GE(stop.took, milliseconds(5000));
    EXPECT_GT(stop.paintsWhileRunning, 0);
    EXPECT_FALSE(gateway.isRunning());

    const auto information = IMessageBoxes::Icon::information;
    EXPECT_EQ(boxes.boxes(), (std::vector<testsupport::RecordingMessageBoxes::Box>{
                                 box("Gateway service has been successfully started", information),
                                 box("Gateway service has been successfully stopped", information)}));
    EXPECT_EQ(log.messages("Info"), std::vector<std::string>{"User started service"});
    EXPECT_EQ(log.messages("Warning"), std::vector<std::string>{"User stopped service"});
}

struct NeverCase {
    const char* name;
    long startMs;
    long stopMs;
    int command;
    const char* box;
    const char* line;
};

class NeverAnswers : public SlowService, public ::testing::WithParamInterface<NeverCase> {};

// A service that never leaves START_PENDING, or STOP_PENDING, fails the command once the wait limit has
// passed, with the command's failure box and log line; the window painted all along.
TEST_P(NeverAnswers, TheCommandFailsAfterTheLimit)
{
    const NeverCase& c = GetParam();
    const milliseconds limit(2000);
    open(c.startMs, c.stopMs, limit);
    if (c.command == 1156) {
        ASSERT_TRUE(service.Start());
    }
    vt_test::LogCapture log;
    boxes.script(IMessageBoxes::Answer::ok);

    const vt_test::PaintWatch::Run failed = run(c.command);
    EXPECT_GE(failed.took, limit);
    EXPECT_LT(failed.took, limit + milliseconds(3000));
    EXPECT_GT(failed.paintsWhileRunning, 0);
    EXPECT_EQ(boxes.boxes(),
              (std::vector<testsupport::RecordingMessageBoxes::Box>{box(c.box, IMessageBoxes::Icon::warning)}));
    EXPECT_EQ(log.messages("Error"), std::vector<std::string>{c.line});
}

INSTANTIATE_TEST_SUITE_P(
    Service, NeverAnswers,
    ::testing::Values(NeverCase{"start", -1, 0, 1157, "Failed to start the gateway service!",
                                "User attempted to start service, attempt failed"},
                      NeverCase{"stop", 0, -1, 1156, "Failed to stop the gateway service!",
                                "User attempted to stop service, stopped failed"}),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace
