// Dialog 129 (the gateway's PBX and computer-account settings) on Qt's offscreen platform, over fakes of
// the manager and the service, with scripted message boxes.
#include "monitor/ui/GatewayGlobalsDlg.h"
#include "monitor/ui/MonitorDialogs.h"

#include "channel/config/TolvaneCmnParams.h"
#include "support/LogCapture.h"
#include "support/monitor/DialogProbe.h"
#include "support/monitor/ManagerFakes.h"
#include "support/monitor/OffscreenQt.h"
#include "support/monitor/RecordingMessageBoxes.h"
#include "support/monitor/WindowFakes.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

using monitor::IMessageBoxes;
using monitor::ui::CGatewayGlobalsDlg;
using testsupport::RecordingMessageBoxes;
using vt_test::controlById;

namespace {

// Cancel compares this text verbatim with the recorded box, "\r\n" included, when the
// configuration file was missing at load.
const char* const kMissingFileQuestion = "Default configuration is not guaranteed to be a valid one, and most probably "
                                         "the gateway won't work!\r\nAre you sure you want to keep this one?";
// Cancel asks this instead of the missing-file question only when a file was loaded and its
// password is blank; it is compared verbatim as well.
const char* const kBlankPasswordQuestion = "Current password is empty, which is strongly NOT recommended, since most "
                                           "probably the gateway won't work!\r\nAre you sure you want to keep a blank "
                                           "password?";

// The gateway dialog over a loaded configuration with a prefix and password, for an administrator with the
// service stopped; a test changes the fakes before it opens the dialog.
class GatewayGlobalsDialog : public ::testing::Test {
protected:
    // Each test starts from a complete loaded set with the file present. A case that changes
    // manager.gatewaySettings afterwards must copy it into working again, because the dialog shows
    // and writes working and not the manager's settings.
    void SetUp() override
    {
        // A QApplication must exist before any widget is built.
        vt_test::ensureOffscreenApplication();
        manager.gatewaySettings.pbxAddress = "pbx.example";
        manager.gatewaySettings.accountPrefix = "VelmarGW";
        manager.gatewaySettings.accountPass = "secret";
        manager.configMissing = false;
        // The dialog fills its fields from this copy, and its OK writes back into it.
        working.copyFrom(manager.gatewaySettings);
    }

    // Assigning a new dialog destroys any earlier one. The dialog is shown and given up to 2 s to
    // become active, because the focus and key-click checks depend on an active window. The wait's
    // result is ignored, so a window that never activates lets the test run on.
    CGatewayGlobalsDlg& open()
    {
        dialog = std::make_unique<CGatewayGlobalsDlg>(
            working, monitor::ui::GatewayDialogParts{manager, service, boxes, chooser});
        dialog->show();
        vt_test::processEventsUntil([this] { return dialog->isActiveWindow(); }, std::chrono::seconds(2));
        return *dialog;
    }
    // Looks a control up by its resource id and dereferences it at once, so the id must exist with
    // that type.
    QLineEdit& edit(int id) { return *controlById<QLineEdit>(*dialog, id); }
    QPushButton& button(int id) { return *controlById<QPushButton>(*dialog, id); }
    // setText changes the text without keystrokes and also reaches a disabled field. The read-only
    // test relies on this to show that a changed field still never reaches working.
    void typeInto(int id, const char* text) { edit(id).setText(QString::fromUtf8(text)); }
    // Gives the text of every recorded box in the order shown, or an empty vector when none was
    // shown, so a test can compare the whole sequence of questions.
    std::vector<std::string> boxTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& box : boxes.boxes())
            texts.push_back(box.text);
        return texts;
    }

    // Supplies the loaded settings and the configMissing flag that the dialog reads when it is
    // made.
    vt_test::FakeChannelManager manager;
    // Its administrator and running flags decide whether the dialog is read-only and whether the
    // password shows in clear.
    vt_test::FakeGatewayService service;
    // Records each box the dialog shows and answers it from the script. Assigning a fresh instance
    // clears both the record and the script.
    RecordingMessageBoxes boxes;
    vt_test::ScriptedFileChooser chooser;
    // The copy under edit. The dialog holds it by reference, so it must outlive the dialog.
    CTolvaneCmnParams working;
    // Owned here, so that dialog.reset() ends one case before the next opens.
    std::unique_ptr<CGatewayGlobalsDlg> dialog;
};

TEST_F(GatewayGlobalsDialog, HasTheControlsOfItsResource)
{
    open();
    EXPECT_EQ(dialog->objectName(), "129");
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("Velmar Tolvane\u2122"));
    // One row per control, giving its id, class and label text; a missing or extra control fails.
    vt_test::expectInventory(*dialog, {
                                          {1126, "QLineEdit", "Velmar &Host/IP:"},
                                          {1175, "QLineEdit", "Account &prefix:", false, 18},
                                          {1176, "QLineEdit", "Pass&word:", false, 128, true},
                                          {1195, "QPushButton", "&Advanced"},
                                          {1, "QPushButton", "OK"},
                                          {2, "QPushButton", "Cancel"},
                                      });
    // Both group titles, in this order.
    EXPECT_EQ(vt_test::groupTitles(*dialog), (std::vector<std::string>{"PBX location", "Computer account settings"}));
    const std::vector<std::string> labels = vt_test::labelTexts(*dialog);
    // These labels only have to be present, in any order.
    for (const char* text : {"Specify the host/IP of the Velmar PBX to connect",
                             "Specify a prefix and password for computer accounts which gateway will create as "
                             "prefix01, prefix02,..."})
        EXPECT_NE(std::find(labels.begin(), labels.end(), text), labels.end()) << text;
}

TEST_F(GatewayGlobalsDialog, ShowsTheSettingsAndSuggestsAPrefixWhenThereIsNone)
{
    open();
    EXPECT_EQ(edit(1126).text(), "pbx.example");
    EXPECT_EQ(edit(1175).text(), "VelmarGW");
    EXPECT_EQ(edit(1176).text(), "secret");
    // Destroys the first dialog, so the second open builds a fresh one from the changed working
    // copy.
    dialog.reset();

    working.accountPrefix.clear();
    open();
    // With no prefix the dialog suggests one, and it shows the password blank even though working
    // still holds "secret".
    EXPECT_EQ(edit(1175).text(), "velmarskypeacc");
    EXPECT_EQ(edit(1176).text(), "");
}

TEST_F(GatewayGlobalsDialog, PutsTheFocusOnThePrefixWhenALoadedConfigurationLacksAnAccountSetting)
{
    struct Case {
        const char* name;
        bool configMissing;
        const char* prefix;
        const char* password;
        bool focused;
    };
    // Focus goes to the prefix only when a file was loaded and it lacks the prefix or the
    // password. A missing file leaves the focus elsewhere, even with both values empty.
    const std::vector<Case> cases{
        {"loaded without a password", false, "VelmarGW", "", true},
        {"loaded without a prefix", false, "", "secret", true},
        {"loaded with both", false, "VelmarGW", "secret", false},
        {"no file at load", true, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager.configMissing = c.configMissing;
        manager.gatewaySettings.accountPrefix = c.prefix;
        manager.gatewaySettings.accountPass = c.password;
        // Each case must copy its values into working, because the dialog reads working and not
        // the manager.
        working.copyFrom(manager.gatewaySettings);
        open();
        QLineEdit& prefix = edit(1175);
        EXPECT_EQ(dialog->focusWidget() == &prefix, c.focused);
        if (c.focused) {
            // The whole text is selected, and it is never empty: for a missing prefix the
            // suggested one fills the field.
            EXPECT_EQ(prefix.selectedText(), prefix.text());
            EXPECT_FALSE(prefix.text().isEmpty());
        }
        dialog.reset();
    }
}

TEST_F(GatewayGlobalsDialog, IsReadOnlyWithoutRightsOrWhileTheServiceRuns)
{
    struct Case {
        const char* name;
        bool administrator;
        bool running;
        Qt::Key enter;
        Qt::KeyboardModifiers modifiers;
    };
    // Two ways to be read-only, each with its own Enter key (main Return and keypad Enter), so
    // both keys are shown not to accept.
    for (const Case& c : {Case{"not an administrator", false, false, Qt::Key_Return, Qt::NoModifier},
                          Case{"service running", true, true, Qt::Key_Enter, Qt::KeypadModifier}}) {
        SCOPED_TRACE(c.name);
        service.administrator = c.administrator;
        service.running = c.running;
        manager.configMissing = true; // Cancel would ask, were the dialog not read-only
        // A snapshot taken before the dialog opens, to prove that nothing of the dialog reaches
        // working.
        CTolvaneCmnParams original;
        original.copyFrom(working);
        open();
        EXPECT_TRUE(dialog->isReadOnly());
        for (int id : {1126, 1175, 1176})
            EXPECT_FALSE(edit(id).isEnabled()) << id;
        // Only OK is disabled; Advanced stays usable for viewing, and Cancel still closes.
        EXPECT_FALSE(button(1).isEnabled());
        EXPECT_TRUE(button(1195).isEnabled());
        EXPECT_TRUE(button(2).isEnabled());
        typeInto(1126, "changed.example");
        // With OK disabled, Enter ends the dialog as Rejected instead of accepting it.
        QTest::keyClick(dialog.get(), c.enter, c.modifiers);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        // No box, although configMissing would make an editable dialog's Cancel ask: read-only
        // skips the question.
        EXPECT_TRUE(boxes.boxes().empty());
        EXPECT_TRUE(working.equals(original));
        EXPECT_EQ(working.pbxAddress, "pbx.example");
        dialog.reset();
    }
}

TEST_F(GatewayGlobalsDialog, ServiceStateIsTakenWhenTheDialogIsMade)
{
    // Read-only is decided once, when the dialog is made; a later change of the service's state
    // leaves OK enabled.
    open();
    service.running = true;
    EXPECT_FALSE(dialog->isReadOnly());
    EXPECT_TRUE(button(1).isEnabled());
}

TEST_F(GatewayGlobalsDialog, OkStoresEachFieldInOrderAndStopsAtTheFirstEmptyOne)
{
    struct Case {
        const char* name;
        const char* address;
        const char* prefix;
        const char* password;
        const char* warning; // none: the dialog closes with OK
        const char* storedAddress;
        const char* storedPrefix;
        const char* storedPassword;
    };
    // Whitespace-only values count as empty, and stored values are trimmed. Fields are stored in
    // order until the first empty one. For example, "no prefix" stores "pbx.other" and an empty
    // prefix but keeps the old "secret", while "no address" stores an empty address and leaves the
    // rest untouched.
    const std::vector<Case> cases{
        {"no address", "  ", "pre", "pw", "No PBX server specified", "", "VelmarGW", "secret"},
        {"no prefix", " pbx.other ", "\t", "pw", "Computer account prefix should be specified!", "pbx.other", "",
         "secret"},
        {"no password", "pbx.other", " pre ", "   ", "Computer account password should be specified!", "pbx.other",
         "pre", ""},
        {"all set", " pbx.other ", " pre ", " pw ", nullptr, "pbx.other", "pre", "pw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset per case, because the previous case wrote into working and left answers in the box
        // record.
        working.copyFrom(manager.gatewaySettings);
        boxes = RecordingMessageBoxes();
        open();
        typeInto(1126, c.address);
        typeInto(1175, c.prefix);
        typeInto(1176, c.password);
        // One scripted OK answers the single warning box.
        if (c.warning)
            boxes.script(IMessageBoxes::Answer::ok);
        QTest::mouseClick(&button(1), Qt::LeftButton);
        if (c.warning) {
            ASSERT_EQ(boxes.boxes().size(), 1u);
            const auto& box = boxes.boxes().front();
            EXPECT_EQ(box.text, c.warning);
            EXPECT_EQ(box.icon, IMessageBoxes::Icon::warning);
            EXPECT_EQ(box.buttons, IMessageBoxes::Buttons::ok);
            EXPECT_EQ(box.caption, "Velmar Tolvane\u2122");
            // The warning is owned by the dialog itself, which stays open for correction.
            EXPECT_EQ(box.owner, static_cast<QWidget*>(dialog.get()));
            EXPECT_TRUE(dialog->isVisible());
        } else {
            EXPECT_TRUE(boxes.boxes().empty());
            EXPECT_FALSE(dialog->isVisible());
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
        }
        EXPECT_EQ(working.pbxAddress, c.storedAddress);
        EXPECT_EQ(working.accountPrefix, c.storedPrefix);
        EXPECT_EQ(working.accountPass, c.storedPassword);
        dialog.reset();
    }
}

TEST_F(GatewayGlobalsDialog, CancelAsksAboutADefaultConfigurationOrABlankPassword)
{
    struct Case {
        const char* name;
        bool configMissing;
        const char* loadedPassword;
        std::vector<IMessageBoxes::Answer> answers;
        std::vector<std::string> questions;
        bool closes;
        std::vector<std::string> warnings;
    };
    using A = IMessageBoxes::Answer;
    // A missing file asks only its own question, even with a blank password. Yes closes as
    // Rejected and logs a warning, No keeps the dialog open, and a set password closes without
    // asking.
    const std::vector<Case> cases{
        {"no file, kept", true, "", {A::yes}, {kMissingFileQuestion}, true,
         {"User choosed to use default install configuration"}},
        {"no file, not kept", true, "", {A::no}, {kMissingFileQuestion}, false, {}},
        {"blank password, kept", false, "", {A::yes}, {kBlankPasswordQuestion}, true,
         {"User choosed to use keep a blank account password"}},
        {"blank password, not kept", false, "", {A::no}, {kBlankPasswordQuestion}, false, {}},
        {"password set", false, "secret", {}, {}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager.configMissing = c.configMissing;
        manager.gatewaySettings.accountPass = c.loadedPassword;
        working.copyFrom(manager.gatewaySettings);
        boxes = RecordingMessageBoxes();
        for (A answer : c.answers)
            boxes.script(answer);
        open();
        // Made just before the click, so the warnings compared are those that Cancel logs.
        vt_test::LogCapture log;
        QTest::mouseClick(&button(2), Qt::LeftButton);
        EXPECT_EQ(boxTexts(), c.questions);
        for (const auto& box : boxes.boxes()) {
            EXPECT_EQ(box.icon, IMessageBoxes::Icon::warning);
            EXPECT_EQ(box.buttons, IMessageBoxes::Buttons::yesNo);
        }
        EXPECT_EQ(dialog->isVisible(), !c.closes);
        if (c.closes) {
            EXPECT_EQ(dialog->result(), QDialog::Rejected);
        }
        // The logged texts must match word for word, spelling included.
        EXPECT_EQ(log.messages("Warning"), c.warnings);
        dialog.reset();
    }
}

TEST_F(GatewayGlobalsDialog, EscapeIsCancel)
{
    manager.configMissing = true;
    boxes.script(IMessageBoxes::Answer::no);
    open();
    // Escape takes the same path as Cancel: it asks the question, and the scripted No keeps the
    // dialog open.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{kMissingFileQuestion});
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(GatewayGlobalsDialog, AdvancedWorksOnACopyTakenBackOnlyOnOk)
{
    open();
    // Cancel in the advanced dialog: nothing of it reaches the working copy.
    vt_test::whenModalOpens([](QDialog& advanced) {
        // The advanced dialog is resource 155, and its field 1145 holds the local network.
        EXPECT_EQ(advanced.objectName(), "155");
        controlById<QLineEdit>(advanced, 1145)->setText("10.1.1.1");
        QTest::mouseClick(controlById<QPushButton>(advanced, 2), Qt::LeftButton);
    });
    // The handler was registered before the click, because the advanced dialog runs modally inside
    // the click.
    QTest::mouseClick(&button(1195), Qt::LeftButton);
    // Unchanged from the value working already held, since Cancel there discards its copy.
    EXPECT_EQ(working.localNetwork, "localhost");

    vt_test::whenModalOpens([](QDialog& advanced) {
        controlById<QLineEdit>(advanced, 1145)->setText("10.1.1.1");
        QTest::mouseClick(controlById<QPushButton>(advanced, 1), Qt::LeftButton);
    });
    QTest::mouseClick(&button(1195), Qt::LeftButton);
    EXPECT_EQ(working.localNetwork, "10.1.1.1");
    // The other advanced values come back as they were, so OK copies the whole advanced copy back.
    EXPECT_EQ(working.codecs, "PCMU;PCMA;GSM");
    // The gateway dialog's own fields are its own until its OK.
    EXPECT_EQ(working.pbxAddress, "pbx.example");
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(GatewayGlobalsDialog, AdvancedOpensReadOnlyFromAReadOnlyDialog)
{
    service.running = true;
    open();
    // Set to true first, so that only the modal's reading can make it false.
    bool okEnabled = true;
    vt_test::whenModalOpens([&okEnabled](QDialog& advanced) {
        okEnabled = controlById<QPushButton>(advanced, 1)->isEnabled();
        controlById<QLineEdit>(advanced, 1145)->setText("10.1.1.1");
        // With OK disabled, Return in the advanced dialog does not store the changed address.
        QTest::keyClick(&advanced, Qt::Key_Return);
    });
    QTest::mouseClick(&button(1195), Qt::LeftButton);
    EXPECT_FALSE(okEnabled);
    EXPECT_EQ(working.localNetwork, "localhost");
}

TEST_F(GatewayGlobalsDialog, PasswordIsShownInClearOnlyToAnAdministratorWhoAskedForIt)
{
    struct Case {
        bool clearPassDisplay;
        bool administrator;
        QLineEdit::EchoMode echo;
    };
    // The password shows in clear only when both the setting and administrator rights hold; each
    // other combination keeps the password echo.
    for (const Case& c : {Case{true, true, QLineEdit::Normal}, Case{true, false, QLineEdit::Password},
                          Case{false, true, QLineEdit::Password}}) {
        SCOPED_TRACE(std::to_string(c.clearPassDisplay) + " " + std::to_string(c.administrator));
        manager.gatewaySettings.clearPassDisplay = c.clearPassDisplay;
        service.administrator = c.administrator;
        open();
        EXPECT_EQ(edit(1176).echoMode(), c.echo);
        dialog.reset();
    }
}

TEST_F(GatewayGlobalsDialog, TheWindowsDialogsOpenItOnTheWorkingCopy)
{
    // Runs the gateway dialog through the monitor's dialog set, as the program does, with the real
    // Qt dialog.
    monitor::ui::CMonitorDialogs dialogs(manager, service, boxes);
    vt_test::whenModalOpens([](QDialog& gateway) {
        EXPECT_EQ(gateway.objectName(), "129");
        controlById<QLineEdit>(gateway, 1126)->setText("pbx.new");
        QTest::mouseClick(controlById<QPushButton>(gateway, 1), Qt::LeftButton);
    });
    // OK makes editGateway return true, with the new address in working.
    EXPECT_TRUE(dialogs.editGateway(nullptr, working));
    EXPECT_EQ(working.pbxAddress, "pbx.new");

    vt_test::whenModalOpens([](QDialog& gateway) {
        controlById<QLineEdit>(gateway, 1126)->setText("pbx.other");
        QTest::mouseClick(controlById<QPushButton>(gateway, 2), Qt::LeftButton);
    });
    // Cancel returns false and keeps the value from the earlier OK.
    EXPECT_FALSE(dialogs.editGateway(nullptr, working));
    EXPECT_EQ(working.pbxAddress, "pbx.new");
}

} // namespace
