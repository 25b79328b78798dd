/*
 * Tests the Qt monitor window together with its single-instance marker (`CUniAppWnd`). The fixture
 * builds a `QtMonitorWindow` on fake managers and scripted dialogs and registers it with a marker.
 * `runDialog` runs the main dialog modally, gives the marker the dialog's handle once it starts,
 * and clears it when the run returns. Tests then send raise, query and quit requests through a
 * second marker or from another thread and check the dialog's state. Message boxes, shown through
 * `window->messageBoxes()` or `cmnErrorMessageBox`, are answered by poll timers that must be
 * started before the blocking call that opens the box.
 */
#include "monitor/service/app/UniAppWnd.h"
#include "monitor/ui/QtMonitorWindow.h"
#include "monitor/ui/TolvaneMonDlg.h"

#include "common/ErrorMessageBox.h"
#include "support/TempGatewayEnv.h"
#include "support/monitor/ManagerFakes.h"
#include "support/monitor/OffscreenQt.h"
#include "support/monitor/ScriptedDialogs.h"
#include "support/monitor/WindowFakes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

using monitor::CUniAppWnd;
using monitor::IMessageBoxes;
using monitor::ui::QtMonitorWindow;

namespace {

using vt_test::ensureOffscreenApplication;

bool processUntil(const std::function<bool()>& condition)
{
    // Returns false if the condition still fails after ten seconds, so a broken window fails the
    // expectation instead of hanging the suite.
    return vt_test::processEventsUntil(condition, std::chrono::seconds(10));
}

QMessageBox* openMessageBox()
{
    // Null when no modal widget is active or when the active one is not a message box, such as the
    // main dialog itself.
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

struct SeenBox {
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Once a message box is open, notes what it shows and clicks `button` on it.
void clickWhenOpen(QMessageBox::StandardButton button, SeenBox& seen)
{
    // Parented to the application so it outlives this call; the box only opens later, inside the
    // caller's blocking show. The timer deletes itself once it finds one.
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, button, &seen] {
        QMessageBox* box = openMessageBox();
        if (!box)
            return;
        poll->stop();
        poll->deleteLater();
        // Read before the click, because the click closes the box; `seen` is the caller's and must
        // still exist when the box opens.
        seen = {box->text(), box->windowTitle(), box->icon()};
        QTest::mouseClick(box->button(button), Qt::LeftButton);
    });
    poll->start();
}

// The window with its marker, as the program runs them: requests through the real marker socket, the
// dialog's handle answered while it runs.
class MonitorWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureOffscreenApplication();
        // The commands run in the window: the dialogs they open are scripted (they answer Cancel).
        window = std::make_unique<QtMonitorWindow>(monitor::ui::MonitorWindowParts{manager, service, nullptr, &dialogs});
        // True only for the first instance: a second marker created while this one exists gets
        // false, as `RaiseRequest` checks.
        ASSERT_TRUE(marker.findOrCreate(false));
        // Links the marker to the window, so requests arriving through the marker are served by
        // this window.
        marker.setWindow(window.get());
    }
    void TearDown() override
    {
        // Unlinked before the window is destroyed, so no request reaches a window that is gone.
        marker.setWindow(nullptr);
        window.reset();
    }

    // Runs the main dialog and, once it shows, `body` on it; `body` ends the dialog somehow.
    void runDialog(const std::function<void(QDialog&)>& body)
    {
        // Started only from the handle callback, so it ticks inside the dialog's modal loop. It
        // stops before calling `body`, so `body` runs once; if `body` does not end the dialog,
        // `runMainDialog` does not return.
        QTimer shown;
        shown.setInterval(5);
        QObject::connect(&shown, &QTimer::timeout, [&] {
            QDialog* dialog = window->mainDialog();
            if (dialog && dialog->isVisible()) {
                shown.stop();
                body(*dialog);
            }
        });
        window->runMainDialog([&](std::int64_t handle) {
            marker.setMainWindow(handle);
            shown.start();
        });
        // Cleared after the run, so a query sent later answers 0.
        marker.setMainWindow(0);
    }

    TempGatewayEnv env;
    vt_test::FakeChannelManager manager;
    vt_test::FakeGatewayService service;
    vt_test::ScriptedDialogs dialogs;
    CUniAppWnd marker;
    std::unique_ptr<QtMonitorWindow> window;
};

// The state the dialog is put in before a second start, and the state expected once that start's
// raise request is served.
struct RaiseCase {
    const char* name;
    Qt::WindowStates before;
    Qt::WindowStates after;
};

class RaiseRequest : public MonitorWindow, public ::testing::WithParamInterface<RaiseCase> {};

TEST_P(RaiseRequest, RestoresOnlyAMinimisedDialog)
{
    bool checked = false;
    runDialog([&](QDialog& dialog) {
        // Waits for the state to apply before the second start, so the raise acts on it.
        dialog.setWindowState(GetParam().before);
        EXPECT_TRUE(processUntil([&] { return dialog.windowState() == GetParam().before; }));
        CUniAppWnd secondStart;
        // The refused second start is what sends the raise request. For example, minimised alone
        // comes back as no state, minimised over maximised comes back maximised, and the other
        // states stay as they are.
        EXPECT_FALSE(secondStart.findOrCreate(false));
        EXPECT_NE(secondStart.runningInstance(), 0);
        EXPECT_TRUE(processUntil([&] { return dialog.windowState() == GetParam().after; }))
            << "state " << dialog.windowState().toInt();
        EXPECT_TRUE(dialog.isVisible());
        checked = true;
        // Ends the dialog so `runDialog` returns; `checked` shows that the body ran.
        dialog.done(QDialog::Accepted);
    });
    EXPECT_TRUE(checked);
}

INSTANTIATE_TEST_SUITE_P(
    States, RaiseRequest,
    ::testing::Values(RaiseCase{"minimised", Qt::WindowMinimized, Qt::WindowNoState},
                      RaiseCase{"maximised", Qt::WindowMaximized, Qt::WindowMaximized},
                      RaiseCase{"minimisedFromMaximised", Qt::WindowMinimized | Qt::WindowMaximized,
                                Qt::WindowMaximized},
                      RaiseCase{"normal", Qt::WindowNoState, Qt::WindowNoState}),
    [](const ::testing::TestParamInfo<RaiseCase>& param) { return std::string(param.param.name); });

TEST_F(MonitorWindow, MainDialogIsTitledAndAnsweredWhileItRuns)
{
    std::int64_t answer = 0;
    runDialog([&](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Velmar Tolvane\u2122"));
        EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
        // While the dialog runs, the marker answers a query with a non-zero result; after the run
        // it answers 0.
        answer = platform::MarkerWindow::send(CUniAppWnd::title(), platform::WM_UNIAPP_QUERY).result;
        dialog.done(QDialog::Rejected);
    });
    EXPECT_NE(answer, 0);
    EXPECT_EQ(platform::MarkerWindow::send(CUniAppWnd::title(), platform::WM_UNIAPP_QUERY).result, 0);
}

TEST_F(MonitorWindow, QuitEndsTheOpenBoxAndTheDialogWithoutTheirCloseHandlers)
{
    bool boxWasOpen = false;
    bool afterBox = false;
    bool finished = false;
    IMessageBoxes::Answer answer = IMessageBoxes::Answer::yes;
    std::thread closer;
    bool closerResult = true;
    // While a message box runs inside the dialog, a quit sent from another thread must end the box
    // with "no" and end the run without the dialog's `finished` signal. The second run afterwards
    // checks that the quit did not outlast the first run.
    runDialog([&](QDialog& dialog) {
        QObject::connect(&dialog, &QDialog::finished, [&] { finished = true; });
        // Once the box runs, "close" is started from another thread: it sends WM_QUIT through the marker
        // and waits until the dialog has gone.
        QTimer::singleShot(0, QCoreApplication::instance(), [&] {
            // Runs from the box's own event loop, so the box is already open.
            boxWasOpen = openMessageBox() != nullptr;
            closer = std::thread([&] {
                CUniAppWnd closeStart;
                // `true` makes this instance a close request; it returns false, which is checked
                // below.
                closerResult = closeStart.findOrCreate(true);
            });
        });
        answer = window->messageBoxes().show(&dialog, "Stop the service?", IMessageBoxes::Icon::warning,
                                             IMessageBoxes::Buttons::yesNo);
        afterBox = true;
    });
    // Joined only after the run returns, because the closer waits for the dialog to go, and that
    // needs this thread's event loop to keep serving.
    closer.join();
    EXPECT_TRUE(boxWasOpen);
    EXPECT_TRUE(afterBox);
    EXPECT_EQ(answer, IMessageBoxes::Answer::no);
    EXPECT_FALSE(finished);
    EXPECT_FALSE(closerResult);

    // The quit ended that run only: the next one runs until its dialog ends.
    bool ranAgain = false;
    runDialog([&](QDialog& dialog) {
        QTimer::singleShot(20, &dialog, [&] {
            ranAgain = true;
            dialog.done(QDialog::Accepted);
        });
    });
    EXPECT_TRUE(ranAgain);
}

// Events filtered on their way to any object: whether the window's quit request was served yet.
class QuitWatch : public QObject {
public:
    // Installed on the application, so it sees every event sent to any object.
    QuitWatch() { QCoreApplication::instance()->installEventFilter(this); }
    ~QuitWatch() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool served = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Latches once a quit event passes; it returns the base result, so no event is swallowed.
        served = served || event->type() == monitor::ui::WindowRequests::kQuitEvent;
        return QObject::eventFilter(watched, event);
    }
};

// A window behind on its work still ends at once: the quit is served ahead of the events queued before it.
TEST_F(MonitorWindow, QuitIsServedAheadOfTheEventsQueuedBeforeIt)
{
    // A thousand calls are queued before the quit is requested. Each one counts only if the quit
    // is not yet served, so a count of 0 shows that the quit was served ahead of all of them.
    constexpr int kQueued = 1000;
    QObject receiver; // its events still queued go with it
    QuitWatch quit;
    int ranBefore = 0;
    runDialog([&](QDialog&) {
        for (int i = 0; i < kQueued; ++i)
            QMetaObject::invokeMethod(&receiver, [&] { ranBefore += quit.served ? 0 : 1; }, Qt::QueuedConnection);
        window->requestQuit();
    });
    EXPECT_TRUE(quit.served);
    EXPECT_EQ(ranBefore, 0);
}

// The buttons offered, the one clicked, and the answer `show` must return.
struct ClickCase {
    const char* name;
    IMessageBoxes::Buttons buttons;
    QMessageBox::StandardButton click;
    IMessageBoxes::Answer answer;
};

class MessageBoxAnswer : public MonitorWindow, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(MessageBoxAnswer, ShowsTheTextWithLineFeedsAndAnswersTheButton)
{
    SeenBox seen;
    clickWhenOpen(GetParam().click, seen);
    const auto answer =
        window->messageBoxes().show(nullptr, "First line\r\nSecond line", IMessageBoxes::Icon::information,
                                    GetParam().buttons, "Caption\u2122");
    EXPECT_EQ(answer, GetParam().answer);
    EXPECT_EQ(seen.text, "First line\nSecond line");
    EXPECT_EQ(seen.title, QString::fromUtf8("Caption\u2122"));
    EXPECT_EQ(seen.icon, QMessageBox::Information);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, MessageBoxAnswer,
    ::testing::Values(
        ClickCase{"ok", IMessageBoxes::Buttons::ok, QMessageBox::Ok, IMessageBoxes::Answer::ok},
        ClickCase{"yes", IMessageBoxes::Buttons::yesNo, QMessageBox::Yes, IMessageBoxes::Answer::yes},
        ClickCase{"no", IMessageBoxes::Buttons::yesNo, QMessageBox::No, IMessageBoxes::Answer::no},
        ClickCase{"cancel", IMessageBoxes::Buttons::yesNoCancel, QMessageBox::Cancel, IMessageBoxes::Answer::cancel}),
    [](const ::testing::TestParamInfo<ClickCase>& param) { return std::string(param.param.name); });

// Called from a non-GUI thread, no box opens, so no poll is needed: the ok-only notice answers ok
// and the yes/no/cancel question answers no.
TEST_F(MonitorWindow, BoxFromAnotherThreadIsNotShownAndAnswersOkOrNo)
{
    IMessageBoxes::Answer notice = IMessageBoxes::Answer::cancel;
    IMessageBoxes::Answer question = IMessageBoxes::Answer::cancel;
    std::thread([&] {
        notice = window->messageBoxes().show(nullptr, "Notice", IMessageBoxes::Icon::information,
                                             IMessageBoxes::Buttons::ok);
        question = window->messageBoxes().show(nullptr, "Question?", IMessageBoxes::Icon::warning,
                                               IMessageBoxes::Buttons::yesNoCancel);
    }).join();
    EXPECT_EQ(notice, IMessageBoxes::Answer::ok);
    EXPECT_EQ(question, IMessageBoxes::Answer::no);
}

TEST_F(MonitorWindow, CoreErrorMessagesShowAsErrorBoxes)
{
    SeenBox seen;
    clickWhenOpen(QMessageBox::Ok, seen);
    // With an errno given, the box text is the message followed by a section for the system's
    // error text; only its fixed start is checked.
    cmnErrorMessageBox(nullptr, "Cannot write the configuration", "Velmar Tolvane\u2122", EACCES);
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.title, QString::fromUtf8("Velmar Tolvane\u2122"));
    EXPECT_TRUE(seen.text.startsWith("Cannot write the configuration\nSystem reported following error:\n\n"))
        << seen.text.toStdString();
}

} // namespace
