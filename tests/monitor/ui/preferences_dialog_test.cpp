// The preferences dialog (152) on Qt's offscreen platform: its controls, the levels it starts from (the
// process's logger) and the "TraceLog" and flags it stores on OK.
#include "monitor/ui/MonitorDialogs.h"
#include "monitor/ui/TolvaneMonPrefsDlg.h"

#include "channel/config/TolvaneCmnParams.h"
#include "common/FileLogger.h"

#include "support/monitor/DialogProbe.h"
#include "support/monitor/ManagerFakes.h"
#include "support/monitor/OffscreenQt.h"
#include "support/monitor/RecordingMessageBoxes.h"
#include "support/monitor/WindowFakes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

using monitor::ui::CTolvaneMonPrefsDlg;
using vt_test::controlById;

namespace {

// A dialog on a working copy of the settings, with a logger of the test's own installed as the
// process's logger while it runs.
class PreferencesDialog : public ::testing::Test {
protected:
    // Swaps in the test's own logger as the process's logger, because the dialog takes its
    // starting levels from the process's logger. `TearDown` destroys the dialog before putting the
    // previous logger back.
    void SetUp() override
    {
        vt_test::ensureOffscreenApplication();
        previousLogger = logger();
        installLogger(&testLogger);
        testLogger.setLogOptions("info warning error time");
        // These flag values are the ones each click in `OkStoresTheFlagsAndTheTraceLog` turns
        // over.
        working.clearPassDisplay = false;
        working.autoChannelData = true;
        working.allowCfgSkypeCalls = true;
        working.traceLog = "info warning error time";
    }
    void TearDown() override
    {
        dialog.reset();
        installLogger(previousLogger);
    }

    // Each call replaces and destroys the previous dialog and builds a new one from the current
    // `working` and the logger's current levels.
    CTolvaneMonPrefsDlg& open()
    {
        dialog = std::make_unique<CTolvaneMonPrefsDlg>(working, service, boxes);
        return *dialog;
    }
    QCheckBox& box(int id) { return *controlById<QCheckBox>(*dialog, id); }

    CFileLogger testLogger;
    CFileLogger* previousLogger = nullptr;
    CTolvaneCmnParams working;
    vt_test::FakeGatewayService service;
    testsupport::RecordingMessageBoxes boxes;
    std::unique_ptr<CTolvaneMonPrefsDlg> dialog;
};

TEST_F(PreferencesDialog, HasTheControlsAndTextsOfItsResource)
{
    CTolvaneMonPrefsDlg& shown = open();
    // The object name is the resource number, which the window's commands also use to recognise
    // the dialog.
    EXPECT_EQ(shown.objectName().toStdString(), "152");
    EXPECT_EQ(shown.windowTitle().toStdString(), "Velmar Tolvane\u2122");
    vt_test::expectInventory(shown, {
                                       {1181, "QCheckBox", "Allow administrator to see &passwords when typing/editing"},
                                       {1182, "QCheckBox", "&Suggest authentication data and local port when create a port"},
                                       {1211, "QCheckBox", "Allow Skype\u2122 &calls during port configuration"},
                                       {1183, "QCheckBox", "&Errors"},
                                       {1184, "QCheckBox", "&Warnings"},
                                       {1185, "QCheckBox", "&Informations"},
                                       {1, "QPushButton", "OK"},
                                       {2, "QPushButton", "Cancel"},
                                   });
    EXPECT_EQ(vt_test::groupTitles(shown), (std::vector<std::string>{"Preferences", "Logfile options"}));
    EXPECT_TRUE(vt_test::hasStaticText(shown, "Specify which events will be logged into the logfiles"));
}

TEST_F(PreferencesDialog, StartsFromTheSettingsAndTheLoggersLevels)
{
    struct Case {
        const char* options;
        bool info, warning, error;
    };
    // Each level token ticks its box: info 1185, warning 1184, error 1183. "time" and "trace" tick
    // none, and an empty string leaves all three clear.
    const Case cases[] = {
        {"info warning error time", true, true, true},
        {"error", false, false, true},
        {"warning trace", false, true, false},
        {"", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        testLogger.setLogOptions(c.options);
        open();
        EXPECT_EQ(box(1185).isChecked(), c.info);
        EXPECT_EQ(box(1184).isChecked(), c.warning);
        EXPECT_EQ(box(1183).isChecked(), c.error);
    }
    // Boxes 1181, 1182 and 1211 mirror `clearPassDisplay`, `autoChannelData` and
    // `allowCfgSkypeCalls`.
    working.clearPassDisplay = true;
    working.autoChannelData = false;
    working.allowCfgSkypeCalls = false;
    open();
    EXPECT_TRUE(box(1181).isChecked());
    EXPECT_FALSE(box(1182).isChecked());
    EXPECT_FALSE(box(1211).isChecked());
}

TEST_F(PreferencesDialog, OkStoresTheFlagsAndTheTraceLog)
{
    struct Case {
        bool info, warning, error;
        const char* traceLog;
    };
    // On OK the trace log lists the ticked levels in the order info, warning, error, followed by
    // "time" if any is ticked. For example, info alone gives "info time", and none gives "".
    const Case cases[] = {
        {false, false, true, "error time"},
        {false, false, false, ""},
        {true, true, true, "info warning error time"},
        {true, false, false, "info time"},
        {false, true, true, "warning error time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.traceLog);
        // Reset before every case, so the "stale" value proves that OK overwrote the trace log.
        working.traceLog = "stale";
        working.clearPassDisplay = false;
        working.autoChannelData = true;
        working.allowCfgSkypeCalls = true;
        open();
        box(1185).setChecked(c.info);
        box(1184).setChecked(c.warning);
        box(1183).setChecked(c.error);
        // Clicks flip the three flags set just above, so OK must store them as true, false, false.
        box(1181).click();
        box(1182).click();
        box(1211).click();
        controlById<QPushButton>(*dialog, 1)->click();
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(working.traceLog, c.traceLog);
        EXPECT_TRUE(working.clearPassDisplay);
        EXPECT_FALSE(working.autoChannelData);
        EXPECT_FALSE(working.allowCfgSkypeCalls);
    }
    // The logger itself is the caller's to change.
    EXPECT_STREQ(testLogger.getOptionsString(), "info warning error time");
}

TEST_F(PreferencesDialog, ReadOnlyDisablesEverythingAndEnterCancels)
{
    struct Case {
        bool administrator;
        bool running;
    };
    // The dialog is read-only both for a non-administrator with the service stopped and for an
    // administrator while the service runs. Only an administrator with it stopped gets an editable
    // dialog, as the end of this test checks.
    for (const Case& c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(std::to_string(c.administrator) + std::to_string(c.running));
        service.administrator = c.administrator;
        service.running = c.running;
        CTolvaneCmnParams original;
        original.copyFrom(working);
        CTolvaneMonPrefsDlg& shown = open();
        EXPECT_TRUE(shown.isReadOnly());
        for (const int id : {1181, 1182, 1211, 1183, 1184, 1185, 1})
            EXPECT_FALSE(controlById<QWidget>(shown, id)->isEnabled()) << id;
        EXPECT_TRUE(controlById<QWidget>(shown, 2)->isEnabled());
        shown.show();
        box(1183).setChecked(false);
        // With OK disabled, keypad Enter rejects; even a direct `accept()` leaves the result
        // Rejected, and `working` is untouched despite the unticked error box.
        QTest::keyClick(&shown, Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_FALSE(shown.isVisible());
        EXPECT_EQ(shown.result(), QDialog::Rejected);
        shown.show();
        shown.accept();
        EXPECT_EQ(shown.result(), QDialog::Rejected);
        EXPECT_TRUE(working.equals(original));
        EXPECT_EQ(working.traceLog, "info warning error time");
    }
    service.administrator = true;
    service.running = false;
    EXPECT_FALSE(open().isReadOnly());
    for (const int id : {1181, 1182, 1211, 1183, 1184, 1185, 1})
        EXPECT_TRUE(controlById<QWidget>(*dialog, id)->isEnabled()) << id;
}

// The window's commands open it through the dialogs' interface, modally.
TEST_F(PreferencesDialog, OpensModallyThroughTheWindowsDialogs)
{
    vt_test::FakeChannelManager manager;
    monitor::ui::CMonitorDialogs dialogs(manager, service, boxes);
    // Cancel (2) runs first and leaves the trace log as `SetUp` set it; then OK (1) stores it
    // without info. `editPreferences` returns true only for OK, and no message box is shown on
    // either path.
    for (const int button : {2, 1}) {
        SCOPED_TRACE(button);
        bool clicked = false;
        vt_test::whenModalOpens([&](QDialog& open) {
            EXPECT_EQ(open.objectName().toStdString(), "152");
            controlById<QCheckBox>(open, 1185)->setChecked(false);
            controlById<QPushButton>(open, button)->click();
            clicked = true;
        });
        EXPECT_EQ(dialogs.editPreferences(nullptr, working), button == 1);
        EXPECT_TRUE(clicked);
        EXPECT_EQ(working.traceLog, button == 1 ? "warning error time" : "info warning error time");
    }
    EXPECT_TRUE(boxes.boxes().empty());
}

} // namespace
