// The Skype-account configuration dialog and the about box on Qt's offscreen platform. The dialog's
// channel is a fake whose Skype client is a real child process, watched through its pidfd.
#include "monitor/ui/AboutDlg.h"
#include "monitor/ui/CustomLogo.h"
#include "monitor/ui/MonitorDialogs.h"
#include "monitor/ui/SkypeConfigWaitDlg.h"
#include "monitor/ui/TolvaneMonDlg.h"

#include "channel/state/GateMonMsg.h"
#include "support/ChildProcess.h"
#include "support/monitor/ManagerFakes.h"
#include "support/monitor/KeyboardWalk.h"
#include "support/monitor/OffscreenQt.h"
#include "support/monitor/PaintWatch.h"
#include "support/monitor/RecordingMessageBoxes.h"
#include "support/monitor/WindowFakes.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QLabel>
#include <QMetaObject>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <mutex>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using monitor::IMessageBoxes;
using monitor::ui::CSkypeConfigWaitDlg;
using vt_test::processEventsUntil;
using Dlg = CSkypeConfigWaitDlg;

namespace {

// The fake channel's number; the records in the table built for another number are those the
// dialog must ignore.
constexpr int kAccount = 3;

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// Builds a window record for `channel` with SIP state connecting, the given Skype state bits and
// user text; by default for the dialog's own channel.
GATEMONMSG stateRecord(std::uint32_t skypeState, const char* user = "", int channel = kAccount)
{
    GATEMONMSG message = vt_test::windowRecord(channel, GMS_SIP_CONNECTING, skypeState);
    gateMonSetText(message.skypeUser, user);
    return message;
}

// Runs the posted events for a moment: what is due now has been handled afterwards.
void settle(std::chrono::milliseconds time = std::chrono::milliseconds(50))
{
    // The predicate never holds, so this always runs events for the full `time`.
    processEventsUntil([] { return false; }, time);
}

// A dialog over a fake channel whose client is a child process that runs until the test ends it.
class SkypeConfigDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        vt_test::ensureOffscreenApplication();
        fakeClient();
    }
    // The channel's client is started by the worker as a child process of the test.
    void fakeClient()
    {
        // Runs on the worker thread: starts `sleep 600` as the client and returns a pidfd for it,
        // which ends the dialog once the child exits; the lock guards m_client against the test
        // thread.
        channel->onStartConfiguration = [this] {
            std::lock_guard lock(m_clientLock);
            testsupport::ChildProcess::Launch launch;
            launch.argv = {"sleep", "600"};
            m_client.start(launch);
            return static_cast<int>(syscall(SYS_pidfd_open, m_client.pid(), 0));
        };
        // Every lookup finds a window titled "main", the name that placing() expects in the
        // recorded call.
        channel->onFindSkypeWindow = [] {
            skype::SkypeWindow window;
            window.title = "main";
            return std::optional<skype::SkypeWindow>(window);
        };
    }
    void TearDown() override { closeAll(); }
    void closeAll()
    {
        // The dialog goes first so its worker is done with the channel before the client child is
        // stopped under the lock.
        dialog.reset();
        std::lock_guard lock(m_clientLock);
        m_client.stop();
    }

    // Opened as the window opens it, returning at once; `finished` tells its end.
    Dlg& open()
    {
        // open() returns at once; the finished connection records each result, and the waits make
        // sure the worker started exactly one client before any step.
        dialog = std::make_unique<Dlg>(channel, boxes);
        QObject::connect(dialog.get(), &QDialog::finished, [this](int result) { results.push_back(result); });
        dialog->open();
        EXPECT_TRUE(processEventsUntil([this] { return channel->calls.count("startConfiguration") == 1; }));
        EXPECT_TRUE(processEventsUntil([this] { return clientRuns(); }));
        settle();
        return *dialog;
    }
    bool clientRuns()
    {
        std::lock_guard lock(m_clientLock);
        // pid() > 0 covers the moment before the worker has started the child.
        return m_client.pid() > 0 && m_client.running();
    }
    void killClient()
    {
        std::lock_guard lock(m_clientLock);
        m_client.signal(SIGKILL);
    }

    std::string state() const { return utf8(dialog->findChild<QLabel*>(QString::number(Dlg::kAccountStateId))->text()); }
    QPushButton& button() const { return *dialog->findChild<QPushButton*>(QString::number(Dlg::kButtonId)); }
    std::string buttonText() const { return utf8(button().text()); }
    std::string placing() const
    {
        // The call the fake records when the window is placed under the dialog: with left 10, top
        // 20, height 150 it reads "placeSkypeWindow main 10 170".
        const QRect frame = dialog->frameGeometry();
        return "placeSkypeWindow main " + std::to_string(frame.left()) + " " +
               std::to_string(frame.top() + frame.height());
    }
    int placings() const
    {
        int count = 0;
        // rfind at position 0 is a prefix test, so placings at any coordinates are counted.
        for (const auto& call : channel->calls.list())
            count += call.rfind("placeSkypeWindow", 0) == 0;
        return count;
    }

    // Replaced per row in the table test, so each row starts from a channel with no recorded
    // calls.
    std::shared_ptr<vt_test::FakeChannel> channel = std::make_shared<vt_test::FakeChannel>(kAccount, "2003", 5070);
    testsupport::RecordingMessageBoxes boxes;
    std::unique_ptr<Dlg> dialog;
    std::vector<int> results;

private:
    std::mutex m_clientLock; // the worker starts the client on its thread
    testsupport::ChildProcess m_client;
};

TEST_F(SkypeConfigDialog, ShowsItsControlsAndTextsAndConnects)
{
    Dlg& shown = open();
    // Object names are the numeric control ids that the other helpers look up.
    EXPECT_EQ(shown.objectName(), "149");
    EXPECT_EQ(utf8(shown.windowTitle()), "Velmar Tolvane\u2122");
    EXPECT_EQ(utf8(shown.findChild<QWidget*>("1179")->property("title").toString()),
              "Skype\u2122 account configuration for port 2003");
    EXPECT_EQ(utf8(shown.findChild<QLabel*>("1172")->text()), Dlg::kInstructions);
    EXPECT_EQ(state(), " Connecting...");
    EXPECT_EQ(buttonText(), "Cancel");
    EXPECT_TRUE(results.empty());
}

// Each row: the records the window hands on, one after the other, and after each what the state line and
// the button show; then how many times the Skype window was placed and which explanations came up.
TEST_F(SkypeConfigDialog, FollowsItsChannelsStateMessages)
{
    struct Step {
        GATEMONMSG record;
        std::string state;
        std::string button;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int placings;
        std::vector<std::string> explanations;
    };
    const std::string denied = " Access denied!";
    const std::string noSupport = " No Skype\u2122 support!";
    // In the second row the first explanation wins: later denied and logged-in records leave the
    // state line at no support.
    const std::vector<Case> cases = {
        {"access denied twice explains once",
         {{stateRecord(GMS_ACCESS_DENIED), denied, "Cancel"}, {stateRecord(GMS_ACCESS_DENIED), denied, "Cancel"}},
         1,
         {Dlg::kAccessDeniedText}},
        {"no support, then access denied: only the first",
         {{stateRecord(GMS_NO_SKYPE_SUPPORT), noSupport, "Cancel"},
          {stateRecord(GMS_ACCESS_DENIED), noSupport, "Cancel"},
          {stateRecord(GMS_LOGGED_IN, "alice"), noSupport, "Cancel"}},
         1,
         {Dlg::kNoSupportText}},
        {"logged in, then pending authorization",
         {{stateRecord(GMS_LOGGED_IN | GMS_FLAG_ONLINE, "alice"), " Configured as alice", "Done"},
          {stateRecord(GMS_PENDING_AUTHORIZATION), " Pending authorization", "Cancel"}},
         1,
         {}},
        {"unchanged and another channel's login change nothing",
         {{stateRecord(GMS_ON_HOOK, "alice"), " Configured as alice", "Done"},
          {stateRecord(GMS_FLAG_ONLINE, "alice"), " Configured as alice", "Done"},
          {stateRecord(GMS_PENDING_AUTHORIZATION, "", kAccount + 1), " Configured as alice", "Done"},
          {stateRecord(GMS_LOGGED_IN, "bob", kAccount + 1), " Configured as alice", "Done"}},
         0,
         {}},
        {"placed once until logged out",
         {{stateRecord(GMS_PENDING_AUTHORIZATION), " Pending authorization", "Cancel"},
          {stateRecord(GMS_PENDING_AUTHORIZATION), " Pending authorization", "Cancel"},
          {stateRecord(GMS_ATTACH_LOST), " Logged out", "Cancel"},
          {stateRecord(GMS_INITIALIZING), " Logged out", "Cancel"},
          {stateRecord(GMS_PENDING_AUTHORIZATION), " Pending authorization", "Cancel"}},
         2,
         {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A new channel needs fakeClient again, since the hooks were bound to the previous channel
        // object.
        channel = std::make_shared<vt_test::FakeChannel>(kAccount, "2003", 5070);
        fakeClient();
        boxes = {};
        results.clear();
        open();
        // One ok answer is scripted per expected explanation, so each box that shows has an
        // answer.
        for (const std::string& explanation : row.explanations) {
            (void)explanation;
            boxes.script(IMessageBoxes::Answer::ok);
        }
        for (const Step& step : row.steps) {
            // queueStateMessage updates the labels before it returns, which is why state and
            // button are read right after it.
            dialog->queueStateMessage(step.record);
            EXPECT_EQ(state(), step.state);
            EXPECT_EQ(buttonText(), step.button);
        }
        // The explanations come up on the dialog's 200 ms timer.
        settle(std::chrono::milliseconds(3 * Dlg::kExplainDelayMs));
        EXPECT_EQ(placings(), row.placings);
        if (row.placings > 0) {
            // Every placing must use the dialog's current frame, not just the right count.
            EXPECT_EQ(channel->calls.count(placing()), row.placings);
        }
        std::vector<std::string> shown;
        for (const auto& box : boxes.boxes()) {
            shown.push_back(box.text);
            EXPECT_EQ(box.icon, IMessageBoxes::Icon::error);
            EXPECT_EQ(box.owner, static_cast<QWidget*>(dialog.get()));
        }
        EXPECT_EQ(shown, row.explanations);
        EXPECT_TRUE(results.empty()) << "the dialog waits for its worker";
        // Ending this row's dialog and client before the next row keeps the single-client waits in
        // open() true.
        closeAll();
    }
}

TEST_F(SkypeConfigDialog, ClientEndingEndsTheDialogWithoutAQuestion)
{
    open();
    // SIGKILL makes the pidfd readable, and the dialog must finish with 0 and no question.
    killClient();
    ASSERT_TRUE(processEventsUntil([this] { return !results.empty(); }));
    EXPECT_EQ(results, std::vector<int>{0});
    EXPECT_TRUE(boxes.boxes().empty());
    dialog.reset();
    // The stop is counted after the dialog is destroyed, so it may come from the dialog's own
    // teardown.
    EXPECT_EQ(channel->calls.count("stopGracefully"), 1);
}

TEST_F(SkypeConfigDialog, ButtonBeforeALoginAsksAndClosesOnlyOnceTheChannelStopped)
{
    std::promise<void> stopMayEnd;
    std::shared_future<void> stopEnds = stopMayEnd.get_future().share();
    // stopGracefully blocks the worker until stopMayEnd is set, holding the dialog in its closing
    // state.
    channel->onStopGracefully = [stopEnds] { stopEnds.wait(); };
    open();

    // A No answer changes nothing: button, its text and the channel stay as they were.
    boxes.script(IMessageBoxes::Answer::no);
    button().click();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, Dlg::kCancelQuestion);
    EXPECT_EQ(boxes.boxes()[0].icon, IMessageBoxes::Icon::warning);
    EXPECT_EQ(boxes.boxes()[0].buttons, IMessageBoxes::Buttons::yesNo);
    settle();
    EXPECT_EQ(buttonText(), "Cancel");
    EXPECT_TRUE(button().isEnabled());
    EXPECT_EQ(channel->calls.count("stopGracefully"), 0);

    boxes.script(IMessageBoxes::Answer::yes);
    button().click();
    // After Yes the button turns to "Closing" and is disabled at once, before the channel has
    // stopped.
    EXPECT_EQ(buttonText(), "Closing");
    EXPECT_FALSE(button().isEnabled());
    ASSERT_TRUE(processEventsUntil([this] { return channel->calls.count("stopGracefully") == 1; }));
    // The channel's stop takes its time on the worker; the dialog's thread still takes the messages.
    dialog->queueStateMessage(stateRecord(GMS_LOGGED_IN, "alice"));
    EXPECT_EQ(state(), " Configured as alice");
    settle();
    EXPECT_TRUE(results.empty());

    stopMayEnd.set_value();
    ASSERT_TRUE(processEventsUntil([this] { return !results.empty(); }));
    EXPECT_EQ(results, std::vector<int>{0});
    // Two boxes: the question answered No and the one answered Yes.
    EXPECT_EQ(boxes.boxes().size(), 2u);
}

TEST_F(SkypeConfigDialog, ButtonAfterALoginClosesWithoutAQuestion)
{
    open();
    dialog->queueStateMessage(stateRecord(GMS_LOGGED_IN, "alice"));
    button().click();
    ASSERT_TRUE(processEventsUntil([this] { return !results.empty(); }));
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(channel->calls.count("stopGracefully"), 1);
}

// Message boxes that stay open, running the dialog's events, until the test lets them answer.
class LingeringBoxes final : public IMessageBoxes {
public:
    std::function<void()> whileOpen;
    Answer answer = Answer::no;
    std::vector<std::string> texts;

    // whileOpen runs synchronously inside show, standing in for the events a modal box would run,
    // before the scripted answer (No unless set) is returned.
    Answer show(void*, const std::string& text, Icon, Buttons, const std::string&) override
    {
        texts.push_back(text);
        if (whileOpen)
            whileOpen();
        return answer;
    }
};

TEST_F(SkypeConfigDialog, WorkerEndingUnderTheQuestionClosesOnlyAfterTheAnswer)
{
    LingeringBoxes lingering;
    dialog = std::make_unique<Dlg>(channel, lingering);
    QObject::connect(dialog.get(), &QDialog::finished, [this](int result) { results.push_back(result); });
    dialog->open();
    ASSERT_TRUE(processEventsUntil([this] { return clientRuns(); }));
    settle();
    bool endedUnderTheBox = false;
    // While the question is open the client dies and the worker stops the channel; the dialog must
    // still not finish within 200 ms.
    lingering.whileOpen = [&] {
        killClient();
        processEventsUntil([this] { return channel->calls.count("stopGracefully") == 1; });
        settle(std::chrono::milliseconds(200));
        endedUnderTheBox = results.empty();
    };
    button().click();
    EXPECT_TRUE(endedUnderTheBox) << "the dialog closed under its open question";
    EXPECT_EQ(lingering.texts, std::vector<std::string>{Dlg::kCancelQuestion});
    // Only after the No answer does the ended worker close the dialog, with result 0.
    ASSERT_TRUE(processEventsUntil([this] { return !results.empty(); }));
    EXPECT_EQ(results, std::vector<int>{0});
    EXPECT_EQ(channel->calls.count("stopGracefully"), 1);
}

// The program's quit (the "close" of another run) ends every event loop, the dialog's with them: the
// dialog still stops the channel before the window's call returns, and the window takes the messages again.
TEST_F(SkypeConfigDialog, QuitEndsTheDialogAfterTheChannelStopped)
{
    vt_test::FakeChannelManager manager;
    vt_test::FakeGatewayService service;
    testsupport::RecordingMessageBoxes windowBoxes;
    monitor::ui::CTolvaneMonDlg window(monitor::ui::MonitorWindowParts{manager, service, nullptr}, windowBoxes);
    monitor::ui::CMonitorDialogs dialogs(manager, service, boxes);
    bool returned = false;
    // Queued, so the body runs inside exec; the zero timer is queued before openSkypeConfig blocks
    // and so fires within the dialog's loop.
    QMetaObject::invokeMethod(
        &window,
        [&] {
            QTimer::singleShot(0, [this] {
                processEventsUntil([this] { return clientRuns(); });
                // exit ends the dialog's loop and then exec; returned shows openSkypeConfig came
                // back, after the one stop.
                QCoreApplication::exit(0);
            });
            dialogs.openSkypeConfig(window, channel);
            returned = true;
        },
        Qt::QueuedConnection);
    QCoreApplication::exec();
    EXPECT_TRUE(returned);
    EXPECT_EQ(channel->calls.count("stopGracefully"), 1);
    EXPECT_TRUE(boxes.boxes().empty());
}

// The administrator's Cancel: the channel's stop takes its time on the worker, while the main window goes on
// painting and handing the dialog its channel's state messages.
TEST_F(SkypeConfigDialog, CancelStopsTheChannelWhileTheWindowPaintsAndForwardsTheMessages)
{
    using Clock = std::chrono::steady_clock;
    std::promise<void> stopMayEnd;
    std::shared_future<void> stopEnds = stopMayEnd.get_future().share();
    // The stop waits on the worker until release() lets it end.
    channel->onStopGracefully = [stopEnds] { stopEnds.wait(); };
    vt_test::FakeChannelManager manager;
    vt_test::FakeGatewayService service;
    testsupport::RecordingMessageBoxes windowBoxes;
    monitor::ui::CTolvaneMonDlg window(monitor::ui::MonitorWindowParts{manager, service, nullptr}, windowBoxes);
    monitor::ui::CMonitorDialogs dialogs(manager, service, boxes);
    ASSERT_TRUE(vt_test::showActive(window));

    // The administrator's steps, one tick of the window's thread each; none of them waits there.
    enum class Step { open, cancelled, stopping, released } step = Step::open;
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(20);
    Clock::time_point stopBegan;
    bool messageShown = false;
    // exchange makes set_value run once; a second one on the promise would throw
    // std::future_error.
    const auto release = [&] {
        if (std::exchange(step, Step::released) != Step::released)
            stopMayEnd.set_value();
    };
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        Dlg* shown = window.findChild<Dlg*>();
        // After 20 s the test fails, kills the client and releases the stop so openSkypeConfig can
        // return instead of hanging.
        if (Clock::now() > giveUp && step != Step::released) {
            ADD_FAILURE() << "the cancel did not get through";
            killClient();
            release();
        }
        switch (step) {
        case Step::open:
            if (shown && clientRuns()) {
                boxes.script(IMessageBoxes::Answer::yes);
                shown->findChild<QPushButton*>(QString::number(Dlg::kButtonId))->click();
                step = Step::cancelled;
            }
            break;
        case Step::cancelled:
            if (channel->calls.count("stopGracefully") == 1) {
                stopBegan = Clock::now();
                // The message goes through the manager, the window's path, not straight to the
                // dialog.
                manager.onStateMessage(stateRecord(GMS_LOGGED_IN, "alice"));
                step = Step::stopping;
            }
            break;
        case Step::stopping:
            if (shown && shown->findChild<QLabel*>(QString::number(Dlg::kAccountStateId))->text() ==
                             QStringLiteral(" Configured as alice"))
                messageShown = true;
            // Releasing only after a second is what makes ran.took at least one second.
            if (Clock::now() - stopBegan >= std::chrono::seconds(1))
                release();
            break;
        case Step::released:
            break;
        }
    });
    driver.start();
    vt_test::PaintWatch watch(window);
    const vt_test::PaintWatch::Run ran = watch.run([&] { dialogs.openSkypeConfig(window, channel); });
    driver.stop();

    EXPECT_GE(ran.took, std::chrono::seconds(1));
    EXPECT_GT(ran.paintsWhileRunning, 0);
    EXPECT_TRUE(messageShown);
    EXPECT_EQ(channel->calls.count("stopGracefully"), 1);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, Dlg::kCancelQuestion);
}

TEST(AboutBox, ShowsTheProductAndItsVersion)
{
    vt_test::ensureOffscreenApplication();
    monitor::ui::CAboutDlg about;
    // The about box is found by its numeric id, like the other dialogs.
    EXPECT_EQ(about.objectName(), "151");
    EXPECT_EQ(utf8(about.windowTitle()), "Velmar Tolvane\u2122");
    EXPECT_EQ(utf8(about.findChild<QLabel*>("1180")->text()), "ver 2.0.9919.0");
    std::vector<std::string> texts;
    for (const QLabel* label : about.findChildren<QLabel*>())
        texts.push_back(utf8(label->text()));
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Velmar Tolvane\u2122"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Multiprocessor-aware"), texts.end());
    const QLabel* logo = about.findChild<QLabel*>("1177");
    ASSERT_NE(logo, nullptr);
    EXPECT_FALSE(logo->pixmap().isNull());
    QPushButton* ok = about.findChild<QPushButton*>("1");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(utf8(ok->text()), "OK");
    about.open();
    ok->click();
    // Clicking OK on the opened box must accept it.
    EXPECT_EQ(about.result(), QDialog::Accepted);
}

TEST(AboutBox, LogoControlTakesTheImagesSizeUpTo90By50)
{
    vt_test::ensureOffscreenApplication();
    struct Case {
        QSize image;
        QSize control;
    };
    // A larger image shrinks the control to 90x50, a smaller one sets its own size, and an empty
    // pixmap also gives 90x50.
    for (const Case& row : {Case{{120, 80}, {90, 50}}, Case{{64, 32}, {64, 32}}, Case{{0, 0}, {90, 50}}}) {
        SCOPED_TRACE(std::to_string(row.image.width()) + "x" + std::to_string(row.image.height()));
        QLabel control;
        QPixmap image;
        if (!row.image.isEmpty()) {
            image = QPixmap(row.image);
            image.fill(Qt::blue);
        }
        monitor::ui::loadLogoIcon(control, image);
        EXPECT_EQ(control.size(), row.control);
        // Equal minimum and maximum sizes fix the control at that size.
        EXPECT_EQ(control.minimumSize(), row.control);
        EXPECT_EQ(control.maximumSize(), row.control);
    }
}

} // namespace
