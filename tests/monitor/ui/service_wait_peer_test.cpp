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
#include "support/monitor/RecordingMessageBoxes.h"
#include "support/monitor/WindowFakes.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

using monitor::IMessageBoxes;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

class PendingServiceWork final : public monitor::IServiceWork {
public:
    void serviceRun(platform::ManualResetEvent&) override {}
};

// Asks a control of the window for a paint every 50 ms from the window's thread, and keeps the longest time
// between two paints it got.
class PaintWatch final : public QObject {
public:
    explicit PaintWatch(QWidget& window) : m_window(window)
    {
        window.installEventFilter(this);
        m_asks.setInterval(50);
        QObject::connect(&m_asks, &QTimer::timeout, [this] { m_window.update(); });
    }
    void begin()
    {
        m_longest = milliseconds(0);
        m_last = Clock::now();
        m_asks.start();
    }
    milliseconds end()
    {
        m_asks.stop();
        m_longest = std::max(m_longest, std::chrono::duration_cast<milliseconds>(Clock::now() - m_last));
        return m_longest;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_window && event->type() == QEvent::Paint && m_asks.isActive()) {
            const Clock::time_point now = Clock::now();
            m_longest = std::max(m_longest, std::chrono::duration_cast<milliseconds>(now - m_last));
            m_last = now;
        }
        return false;
    }

private:
    QWidget& m_window;
    QTimer m_asks;
    Clock::time_point m_last;
    milliseconds m_longest{0};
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
        watch = std::make_unique<PaintWatch>(*dialog->findChild<QWidget*>("1180"));
    }

    struct Run {
        milliseconds took;
        milliseconds longestWithoutPaint;
    };
    // The command as a click runs it: from the window's event loop, which was painting before.
    Run run(int command)
    {
        watch->begin();
        vt_test::processEventsUntil([] { return false; }, milliseconds(200));
        Clock::time_point began;
        milliseconds took{-1};
        QTimer::singleShot(0, dialog.get(), [&] {
            began = Clock::now();
            commands->dispatch(command);
            took = std::chrono::duration_cast<milliseconds>(Clock::now() - began);
        });
        EXPECT_TRUE(vt_test::processEventsUntil([&] { return took.count() >= 0; }, std::chrono::minutes(3)));
        vt_test::processEventsUntil([] { return false; }, milliseconds(100));
        return {took, watch->end()};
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
    std::unique_ptr<PaintWatch> watch;
};

constexpr milliseconds kPaintGap(200);

TEST_F(SlowService, StartAndStopTakingFiveSecondsKeepTheWindowPainting)
{
    open(5000, 5000, monitor::CNTService::kDefaultWaitLimit);
    vt_test::LogCapture log;
    boxes.script(IMessageBoxes::Answer::ok);
    boxes.script(IMessageBoxes::Answer::ok);

    const Run start = run(1157);
    EXPECT_GE(start.took, milliseconds(5000));
    EXPECT_LE(start.longestWithoutPaint, kPaintGap);
    EXPECT_TRUE(gateway.isRunning());

    const Run stop = run(1156);
    EXPECT_GE(stop.took, milliseconds(5000));
    EXPECT_LE(stop.longestWithoutPaint, kPaintGap);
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

    const Run failed = run(c.command);
    EXPECT_GE(failed.took, limit);
    EXPECT_LT(failed.took, limit + milliseconds(3000));
    EXPECT_LE(failed.longestWithoutPaint, kPaintGap);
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
