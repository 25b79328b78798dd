// The channel dialog (132) on Qt's offscreen platform over fakes of the manager, the service and the
// channels, with scripted message boxes: its controls, what it shows, the questions it asks and what it
// stores on OK.
#include "monitor/ui/MonitorDialogs.h"
#include "monitor/ui/TolvaneConfigDlg.h"

#include "support/monitor/DialogProbe.h"
#include "support/monitor/ManagerFakes.h"
#include "support/monitor/OffscreenQt.h"
#include "support/monitor/RecordingMessageBoxes.h"
#include "support/monitor/WindowFakes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

using monitor::IMessageBoxes;
using monitor::ui::CTolvaneConfigDlg;
using vt_test::controlById;
using vt_test::FakeChannel;
using vt_test::processEventsUntil;

namespace {

// An existing channel (account 3, port ID "2003") with its working copy, or a new channel, in a dialog
// over the fakes; the caller's master and follow-up flags beside it.
class ChannelDialog : public ::testing::Test {
protected:
    // Puts two channels on the fake manager: account 1 with port ID 2001, and account 3 (listed)
    // with 2003. The gateway's account prefix and password are both set, which a failed logon
    // needs before the dialog asks its recreate question.
    void SetUp() override
    {
        vt_test::ensureOffscreenApplication();
        manager.gatewaySettings.accountPrefix = "VelmarGW";
        manager.gatewaySettings.accountPass = "secret";
        manager.add(1, "2001", 5062);
        listed = &manager.add(3, "2003", 5066);
        listed->editProfile().authId = "a2003";
        listed->editProfile().authPass = "p2003";
        listed->editProfile().fromPrefix = "9";
        // Cleared by default, so no test gets the recreate question unless it sets the flag
        // itself.
        listed->hasFailedLogon = false;
        // The working copy starts blank; openCopy or openNew fill it in.
        edited = std::make_shared<FakeChannel>(0, "", 0);
    }
    // Destroys the dialog before the fakes it was built over.
    void TearDown() override { dialog.reset(); }

    // The dialog on a working copy of the listed channel.
    CTolvaneConfigDlg& openCopy()
    {
        // Copies anew on every call, so a test that changes the listed channel and reopens sees
        // the change.
        edited->copyFrom(*listed);
        // master and configureSkypeAfter are passed as the caller's flags; the tests read them
        // after the dialog acts.
        dialog = std::make_unique<CTolvaneConfigDlg>(manager, service, boxes, *edited, *listed, master,
                                                     configureSkypeAfter);
        return *dialog;
    }
    // The dialog on a new channel, which is its own listed channel.
    CTolvaneConfigDlg& openNew()
    {
        // A new channel is marked not loaded and has account -1.
        edited->isNotLoaded = true;
        edited->editProfile().account = -1;
        // The same object is passed as both the edited and the listed channel.
        dialog = std::make_unique<CTolvaneConfigDlg>(manager, service, boxes, *edited, *edited, master,
                                                     configureSkypeAfter);
        return *dialog;
    }
    // Shown, and past the moment the dialog may ask about the computer account.
    void showAndSettle()
    {
        dialog->show();
        settlePastTheQuestion();
    }
    // Qt runs expired timers in the order of their expiry: once a longer timer started now has run, a
    // question the dialog had due has been asked, however late the loop runs.
    static void settlePastTheQuestion()
    {
        bool passed = false;
        // Twice the dialog's recreate delay, so by the time this fires, the question timer started
        // at show has expired and already run.
        QTimer::singleShot(2 * CTolvaneConfigDlg::kRecreateDelayMs, [&passed] { passed = true; });
        ASSERT_TRUE(processEventsUntil([&passed] { return passed; }));
    }

    QLineEdit& edit(int id) { return *controlById<QLineEdit>(*dialog, id); }
    QCheckBox& masterBox() { return *controlById<QCheckBox>(*dialog, CTolvaneConfigDlg::kMaster); }
    std::string label(int id) { return controlById<QLabel>(*dialog, id)->text().toStdString(); }
    // Id 1 is the OK button, as the inventory below shows.
    void clickOk() { controlById<QPushButton>(*dialog, 1)->click(); }

    vt_test::FakeChannelManager manager;
    vt_test::FakeGatewayService service;
    testsupport::RecordingMessageBoxes boxes;
    FakeChannel* listed = nullptr;
    std::shared_ptr<FakeChannel> edited;
    bool master = false;
    bool configureSkypeAfter = false;
    std::unique_ptr<CTolvaneConfigDlg> dialog;
};

TEST_F(ChannelDialog, HasTheControlsAndTextsOfItsResource)
{
    CTolvaneConfigDlg& shown = openCopy();
    // The object name carries the resource id 132.
    EXPECT_EQ(shown.objectName().toStdString(), "132");
    EXPECT_EQ(shown.windowTitle().toStdString(), "Velmar Tolvane\u2122 channel");
    vt_test::expectInventory(shown, {
                                       {1134, "QLineEdit", "&Port ID:", true},
                                       {1135, "QLineEdit", "Auth. &ID:"},
                                       {1136, "QLineEdit", "Auth. p&ass:", false, 0, true},
                                       {1137, "QLineEdit", "&Local port:", true, 5},
                                       {1214, "QLineEdit", "\"&From\" prefix:", false, 20},
                                       {1164, "QCheckBox", "Act as an inbound &master Skype\u2122 port"},
                                       {1, "QPushButton", "OK"},
                                       {2, "QPushButton", "Cancel"},
                                   });
    // 1165 and 1168 are the master-status and account-status labels that later tests read.
    EXPECT_NE(controlById<QLabel>(shown, 1165), nullptr);
    EXPECT_NE(controlById<QLabel>(shown, 1168), nullptr);
    EXPECT_EQ(vt_test::groupTitles(shown),
              (std::vector<std::string>{"SIP credentials", "Inbound \"from\" prefix", "Inbound master option",
                                        "Skype\u2122 account info"}));
    for (const char* explanation :
         {"Specify credentials for PBX connection. These values should match those defined into the PSTN Gateway "
          "configuration page of the PBX.",
          "A prefix for \"from\" field of inbound calls. Usually, this prefix is the same as the corresponding PBX "
          "outbound rule, therefore allowing a quick dial back.",
          "A master Skype\u2122 port does not accept outbound calls, and transfers inbound calls to other Skype\u2122 "
          "ports."}) {
        EXPECT_TRUE(vt_test::hasStaticText(shown, explanation)) << explanation;
    }
}

TEST_F(ChannelDialog, FillsTheFieldsFromTheWorkingCopy)
{
    openCopy();
    EXPECT_EQ(edit(1134).text().toStdString(), "2003");
    EXPECT_EQ(edit(1135).text().toStdString(), "a2003");
    EXPECT_EQ(edit(1136).text().toStdString(), "p2003");
    EXPECT_EQ(edit(1137).text().toStdString(), "5066");
    EXPECT_EQ(edit(1214).text().toStdString(), "9");
    // A local port of 0 is no port: the field stays empty.
    listed->editProfile().localPort = 0;
    openCopy();
    EXPECT_EQ(edit(1137).text().toStdString(), "");
}

TEST_F(ChannelDialog, TellsWhatIsKnownOfTheSkypeAccount)
{
    struct Case {
        bool notLoaded;
        const char* current;
        const char* configured;
        bool skypeInstalled;
        bool administrator;
        const char* text;
    };
    // A not-loaded channel comes first, then a live current user. A configured user is shown as
    // offline even when the program is missing or rights are lacking. With neither user, a missing
    // installation and missing rights each get their own text.
    const Case cases[] = {
        {true, "live.user", "conf.user", true, true, "Skype\u2122 port not created yet."},
        {false, "live.user", "conf.user", true, true, "Registered as live.user"},
        {false, "", "conf.user", false, false, "conf.user (offline)"},
        {false, "", "", false, true, "<Skype\u2122 not installed>"},
        {false, "", "", true, true, "No Skype\u2122 account set."},
        {false, "", "", true, false, "Not enough rights."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        listed->isNotLoaded = c.notLoaded;
        listed->currentUser = c.current;
        listed->configuredUser = c.configured;
        // An empty program path makes the manager report no installation.
        manager.skypeProgram = c.skypeInstalled ? "/usr/lib/velmar/Skype" : "";
        service.administrator = c.administrator;
        openCopy();
        EXPECT_EQ(label(1168), c.text);
    }
}

TEST_F(ChannelDialog, TellsWhichChannelIsTheInboundMaster)
{
    struct Case {
        int masterChannel;
        bool newChannel;
        bool checked;
        const char* text;
    };
    // Master 7 matches no listed channel, so it reads the same as -1.
    const Case cases[] = {
        {3, false, true, "(This Skype\u2122 port is the actual inbound master)"},
        {1, false, false, "(Current inbound master is 2001)"},
        {7, false, false, "(No inbound master currently defined)"},
        {-1, false, false, "(No inbound master currently defined)"},
        // A channel not created yet has no account number (-1), the same value as "no master": it is not
        // the master for that.
        {-1, true, false, "(No inbound master currently defined)"},
        {1, true, false, "(Current inbound master is 2001)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + std::string(c.newChannel ? " new" : ""));
        manager.gatewaySettings.masterChannel = c.masterChannel;
        // A fresh working copy for each case, so openNew's changes do not carry into the next
        // openCopy.
        edited = std::make_shared<FakeChannel>(0, "", 0);
        c.newChannel ? openNew() : openCopy();
        EXPECT_EQ(masterBox().isChecked(), c.checked);
        EXPECT_EQ(label(1165), c.text);
    }
}

TEST_F(ChannelDialog, ReadOnlyDisablesEverythingAndEnterCancels)
{
    // Logon failed with the account settings set: the dialog would ask, but not in read-only mode.
    listed->hasFailedLogon = true;
    // This channel is the master, and still nothing asks in read-only mode.
    manager.gatewaySettings.masterChannel = 3;
    struct Case {
        bool administrator;
        bool running;
    };
    // Each combination except an administrator with the service stopped: non-administrator
    // stopped, administrator running, non-administrator running.
    for (const Case& c : {Case{false, false}, Case{true, true}, Case{false, true}}) {
        SCOPED_TRACE(std::to_string(c.administrator) + std::to_string(c.running));
        service.administrator = c.administrator;
        service.running = c.running;
        edited = std::make_shared<FakeChannel>(0, "", 0);
        CTolvaneConfigDlg& shown = openCopy();
        EXPECT_TRUE(shown.isReadOnly());
        // Every editable control and OK are disabled; only Cancel (id 2) stays enabled.
        for (const int id : {1134, 1135, 1136, 1137, 1164, 1214, 1})
            EXPECT_FALSE(controlById<QWidget>(shown, id)->isEnabled()) << id;
        EXPECT_TRUE(controlById<QWidget>(shown, 2)->isEnabled());
        showAndSettle();
        // The edited text must not reach the working copy, because Enter cancels.
        edit(1134).setText("9999");
        QTest::keyClick(&shown, Qt::Key_Return);
        EXPECT_FALSE(shown.isVisible());
        EXPECT_EQ(shown.result(), QDialog::Rejected);
        // OK reached in any other way acts as Cancel too.
        shown.show();
        // Calling accept() directly still ends with Rejected.
        shown.accept();
        EXPECT_EQ(shown.result(), QDialog::Rejected);
        // The working copy keeps the listed settings, with port ID still 2003, and the caller's
        // master flag stays false.
        EXPECT_TRUE(edited->sameSettings(*listed));
        EXPECT_EQ(edited->profile().authUser, "2003");
        EXPECT_FALSE(master);
    }
    // Across all three cases: no message box, no validation and no call on the listed channel.
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(manager.calls.count("validateChannel"), 0);
    EXPECT_TRUE(listed->calls.list().empty());
}

TEST_F(ChannelDialog, EditableOnlyForAnAdministratorWhileTheServiceIsStopped)
{
    // With the fakes' defaults the dialog is editable.
    CTolvaneConfigDlg& shown = openCopy();
    EXPECT_FALSE(shown.isReadOnly());
    for (const int id : {1134, 1135, 1136, 1137, 1164, 1214, 1})
        EXPECT_TRUE(controlById<QWidget>(shown, id)->isEnabled()) << id;
}

TEST_F(ChannelDialog, ANewChannelNeverOffersToRecreateTheAccount)
{
    // A failed logon on a new channel still asks nothing; the label says the port is not created
    // yet.
    edited->hasFailedLogon = true;
    openNew();
    EXPECT_EQ(label(1168), "Skype\u2122 port not created yet.");
    showAndSettle();
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_TRUE(edited->calls.list().empty());
}

TEST_F(ChannelDialog, AFailedLogonAsksOnlyWhenTheAccountSettingsAreSet)
{
    struct Case {
        bool logonFailed;
        const char* prefix;
        const char* password;
        bool asks;
    };
    // The question comes only when logon failed and both the prefix and the password are
    // non-empty.
    const Case cases[] = {
        {true, "VelmarGW", "secret", true},
        {false, "VelmarGW", "secret", false},
        {true, "", "secret", false},
        {true, "VelmarGW", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.logonFailed) + c.prefix + "/" + c.password);
        listed->hasFailedLogon = c.logonFailed;
        manager.gatewaySettings.accountPrefix = c.prefix;
        manager.gatewaySettings.accountPass = c.password;
        // Answer No in advance, so the question returns at once.
        if (c.asks)
            boxes.script(IMessageBoxes::Answer::no);
        // The box log spans all cases, so the count is taken relative to this point.
        const size_t before = boxes.boxes().size();
        edited = std::make_shared<FakeChannel>(0, "", 0);
        openCopy();
        showAndSettle();
        ASSERT_EQ(boxes.boxes().size(), before + (c.asks ? 1 : 0));
        if (c.asks) {
            EXPECT_EQ(boxes.boxes().back(),
                      vt_test::dialogBox(dialog.get(),
                                         "Computer account for this Skype\u2122 port need to be recreated.\r\n"
                                         "Do you want to recreate it now?",
                                         IMessageBoxes::Icon::warning, IMessageBoxes::Buttons::yesNo));
        }
        // Asked once only, and "No" changes nothing.
        EXPECT_TRUE(listed->calls.list().empty());
        EXPECT_FALSE(configureSkypeAfter);
    }
}

TEST_F(ChannelDialog, ADialogClosedAtOnceAsksNothing)
{
    listed->hasFailedLogon = true;
    openCopy();
    dialog->show();
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    settlePastTheQuestion();
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_TRUE(listed->calls.list().empty());
}

TEST_F(ChannelDialog, RecreatingTheAccountActsOnTheListedChannel)
{
    struct Case {
        IMessageBoxes::Answer answer;
        bool created;
        std::vector<std::string> listedCalls;
        bool followUp;
    };
    // Yes with success: createAccount, releaseLogon and logon on the listed channel, and the
    // follow-up flag is set. Yes with a failed creation: only createAccount. No: nothing.
    const Case cases[] = {
        {IMessageBoxes::Answer::yes, true, {"createAccount", "releaseLogon", "logon"}, true},
        {IMessageBoxes::Answer::yes, false, {"createAccount"}, false},
        {IMessageBoxes::Answer::no, true, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.listedCalls.size()));
        // The listed channel's call log spans all cases, so only the calls after this mark are
        // compared.
        const size_t callsBefore = listed->calls.list().size();
        listed->hasFailedLogon = true;
        // Disabled beforehand: a successful recreate enables both channels, while any other
        // outcome leaves both disabled.
        listed->isDisabled = true;
        listed->createSucceeds = c.created;
        configureSkypeAfter = false;
        edited = std::make_shared<FakeChannel>(0, "", 0);
        openCopy();
        // The logon of the recreated account succeeds: the listed channel's flag is clear again.
        listed->hasFailedLogon = !c.created;
        boxes.script(c.answer);
        dialog->show();
        // Waits until the scripted answer has been taken, which means the question was asked.
        ASSERT_TRUE(processEventsUntil([&] { return boxes.unusedAnswers() == 0; }));
        const std::vector<std::string> calls = listed->calls.list();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(callsBefore), calls.end()),
                  c.listedCalls);
        // The working copy receives no calls; only state is copied into it.
        EXPECT_TRUE(edited->calls.list().empty());
        EXPECT_EQ(configureSkypeAfter, c.followUp);
        EXPECT_EQ(listed->isDisabled.load(), !c.followUp);
        EXPECT_EQ(edited->isDisabled.load(), !c.followUp);
        // The working copy takes the listed channel's logon flag, so that OK keeps it.
        EXPECT_EQ(edited->hasFailedLogon.load(), !c.followUp);
        // The follow-up flag holds whether the dialog then ends with OK or Cancel.
        dialog->reject();
        EXPECT_EQ(configureSkypeAfter, c.followUp);
    }
}

TEST_F(ChannelDialog, ClearingTheMastersBoxAsksFirst)
{
    manager.gatewaySettings.masterChannel = 3;
    openCopy();
    showAndSettle();
    boxes.script(IMessageBoxes::Answer::no);
    // Answering No undoes the click, so the box stays checked.
    masterBox().click();
    ASSERT_EQ(boxes.boxes().size(), 1U);
    EXPECT_EQ(boxes.boxes()[0], vt_test::dialogBox(dialog.get(),
                                                   "This is gateway's master Skype\u2122 port!\r\n"
                                                   "Are you sure you want to set the gateway with no master "
                                                   "Skype\u2122 port?",
                                                   IMessageBoxes::Icon::warning, IMessageBoxes::Buttons::yesNo));
    EXPECT_TRUE(masterBox().isChecked());

    boxes.script(IMessageBoxes::Answer::yes);
    // Answering Yes lets the box clear, after a second question.
    masterBox().click();
    EXPECT_EQ(boxes.boxes().size(), 2U);
    EXPECT_FALSE(masterBox().isChecked());
    // Checking it again asks nothing: only a click that clears it does.
    masterBox().click();
    EXPECT_TRUE(masterBox().isChecked());
    EXPECT_EQ(boxes.boxes().size(), 2U);
}

TEST_F(ChannelDialog, AnotherChannelBecomesTheMasterWithoutAQuestion)
{
    // Channel 1 is the master; checking the box here takes over on OK without asking.
    manager.gatewaySettings.masterChannel = 1;
    master = false;
    openCopy();
    showAndSettle();
    masterBox().click();
    EXPECT_TRUE(masterBox().isChecked());
    clickOk();
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // A valid OK sets the caller's master flag.
    EXPECT_TRUE(master);
}

TEST_F(ChannelDialog, AnInvalidChannelKeepsTheDialogOpenWithItsValuesStored)
{
    manager.gatewaySettings.masterChannel = 3;
    // This channel starts as master; its box is cleared below with a Yes.
    master = true;
    openCopy();
    showAndSettle();
    // Spaces and tabs around each value are trimmed when it is stored; inner spaces, as in the
    // password, are kept.
    edit(1134).setText(" 2010 ");
    edit(1135).setText("\tauth10 ");
    edit(1136).setText("  pass 10  ");
    edit(1137).setText("5090");
    edit(1214).setText(" 00 ");
    boxes.script(IMessageBoxes::Answer::yes);
    masterBox().click();
    // Validation fails: the values are still stored in the working copy, but the dialog stays
    // open.
    manager.channelValid = false;
    clickOk();
    EXPECT_EQ(manager.calls.count("validateChannel"), 1);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    const CTolvaneProfileParams& stored = edited->profile();
    EXPECT_EQ(stored.authUser, "2010");
    EXPECT_EQ(stored.authId, "auth10");
    EXPECT_EQ(stored.authPass, "pass 10");
    EXPECT_EQ(stored.localPort, 5090);
    EXPECT_EQ(stored.fromPrefix, "00");
    // The account keeps the listed channel's number, 3.
    EXPECT_EQ(stored.account, 3);
    EXPECT_TRUE(master) << "the caller's master flag changes only on a valid OK";
    // The listed channel is left to the caller.
    EXPECT_EQ(listed->profile().authUser, "2003");

    manager.channelValid = true;
    // Empties the local port field, which should then be stored as 0.
    edit(1137).setText("");
    clickOk();
    EXPECT_EQ(manager.calls.count("validateChannel"), 2);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(edited->profile().localPort, 0) << "an empty local port is stored as 0";
    // The valid OK applies the cleared master box to the caller's flag.
    EXPECT_FALSE(master);
}

TEST_F(ChannelDialog, PasswordsShowInClearOnlyForAnAdministratorWhoAskedForIt)
{
    struct Case {
        bool clearPassDisplay;
        bool administrator;
        QLineEdit::EchoMode echo;
    };
    // Clear text appears only when the setting is on and the user is an administrator; the field
    // holds the same text in every case.
    const Case cases[] = {
        {true, true, QLineEdit::Normal},
        {true, false, QLineEdit::Password},
        {false, true, QLineEdit::Password},
        {false, false, QLineEdit::Password},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.clearPassDisplay) + std::to_string(c.administrator));
        manager.gatewaySettings.clearPassDisplay = c.clearPassDisplay;
        service.administrator = c.administrator;
        openCopy();
        EXPECT_EQ(edit(1136).echoMode(), c.echo);
        EXPECT_EQ(edit(1136).text().toStdString(), "p2003");
    }
}

// The window's commands open it through the dialogs' interface, modally.
TEST_F(ChannelDialog, OpensModallyThroughTheWindowsDialogs)
{
    // CMonitorDialogs builds the channel dialog itself, over the same fakes.
    monitor::ui::CMonitorDialogs dialogs(manager, service, boxes);
    edited->copyFrom(*listed);
    struct Case {
        int button;
        bool accepted;
    };
    // Cancel (id 2) first, then OK (id 1), on the same working copy.
    for (const Case& c : {Case{2, false}, Case{1, true}}) {
        SCOPED_TRACE(c.button);
        bool clicked = false;
        // Runs once the modal dialog opens, because editChannel does not return until the dialog
        // closes.
        vt_test::whenModalOpens([&](QDialog& open) {
            EXPECT_EQ(open.objectName().toStdString(), "132");
            controlById<QLineEdit>(open, 1214)->setText("77");
            controlById<QCheckBox>(open, 1164)->click();
            controlById<QPushButton>(open, c.button)->click();
            clicked = true;
        });
        master = false;
        EXPECT_EQ(dialogs.editChannel(nullptr, *edited, *listed, master, configureSkypeAfter), c.accepted);
        EXPECT_TRUE(clicked);
        EXPECT_EQ(master, c.accepted);
        // Cancel leaves the copied prefix 9 in place; OK stores 77.
        EXPECT_EQ(edited->profile().fromPrefix, c.accepted ? "77" : "9");
    }
}

} // namespace
