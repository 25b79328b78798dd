// The configuration dialogs with the keyboard only, on Qt's offscreen platform over fakes: Tab visits the
// controls in the order the layout shows them, and each Alt+letter belongs to one control.
#include "channel/config/TolvaneCmnParams.h"
#include "monitor/ui/AboutDlg.h"
#include "monitor/ui/GatewayAdvancedDlg.h"
#include "monitor/ui/GatewayGlobalsDlg.h"
#include "monitor/ui/SkypeConfigWaitDlg.h"
#include "monitor/ui/TLSCertConfigDlg.h"
#include "monitor/ui/TolvaneConfigDlg.h"
#include "monitor/ui/TolvaneMonPrefsDlg.h"

#include "support/TempFolder.h"
#include "support/monitor/DialogProbe.h"
#include "support/monitor/KeyboardWalk.h"
#include "support/monitor/ManagerFakes.h"
#include "support/monitor/OffscreenQt.h"
#include "support/monitor/RecordingMessageBoxes.h"
#include "support/monitor/WindowFakes.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using vt_test::FakeChannel;

namespace {

// What the dialogs are made over: the fakes, a working copy of the settings, a channel and its copy, and a
// certificate folder with one root.
struct DialogRig {
    DialogRig()
    {
        manager.gatewaySettings.pbxAddress = "pbx.example";
        manager.gatewaySettings.accountPrefix = "VelmarGW";
        manager.gatewaySettings.accountPass = "secret";
        manager.configMissing = false;
        // `listed` takes the address of the entry that `add` returns inside `manager`, so the
        // channel dialog sees the manager's own entry and not a copy of it.
        listed = &manager.add(3, "2003", 5066);
        listed->hasFailedLogon = false;
        // `edited` starts as a blank channel (0, "", 0) and copies `listed`. The channel dialog
        // gets two objects: one to change, and the one still held in the manager.
        edited = std::make_shared<FakeChannel>(0, "", 0);
        edited->copyFrom(*listed);
        // `working` starts as a copy of the manager's gateway settings, so the gateway dialogs can
        // change it without touching `manager.gatewaySettings`.
        working.copyFrom(manager.gatewaySettings);
        // Every control of the advanced settings enabled: a PBX port of its own, and TLS for the roots.
        working.pbxPortIsDefault = false;
        working.pbxPort = "5080";
        working.sipTransport = 2;
        // One file in the certificate folder gives the certificates dialog a row, so its table
        // holds an entry the walk can reach.
        vt_test::writeFileBytes(certificates.file("root_cert_a.pem"), "root");
    }

    vt_test::FakeChannelManager manager;
    vt_test::FakeGatewayService service;
    testsupport::RecordingMessageBoxes boxes;
    vt_test::ScriptedFileChooser chooser;
    CTolvaneCmnParams working;
    FakeChannel* listed = nullptr;
    std::shared_ptr<FakeChannel> edited;
    // `master` and `configureSkypeAfter` go to the channel dialog as plain false flags.
    bool master = false;
    bool configureSkypeAfter = false;
    vt_test::TempFolder certificates;
};

// One row per dialog: `name` labels the test instance, and `make` builds the dialog over the
// fixture's rig, which the row does not own.
struct KeyboardDialogCase {
    const char* name;
    std::function<std::unique_ptr<QWidget>(DialogRig&)> make;
};

// gtest calls this to print a row in failure messages, so a failure shows the dialog's name rather
// than the struct's bytes.
void PrintTo(const KeyboardDialogCase& row, std::ostream* out)
{
    *out << row.name;
}

// Each test gets a fresh `rig`. `SetUp` runs before the test body, so the offscreen application
// exists before `make` creates any widget.
class DialogKeyboard : public ::testing::TestWithParam<KeyboardDialogCase> {
protected:
    void SetUp() override { vt_test::ensureOffscreenApplication(); }
    DialogRig rig;
};

TEST_P(DialogKeyboard, TabFollowsTheLayoutAndEveryMnemonicIsOneControls)
{
    const std::unique_ptr<QWidget> dialog = GetParam().make(rig);
    // Key clicks and `QApplication::focusWidget` only work on a shown, active window, so the test
    // stops here if the dialog cannot be activated.
    ASSERT_TRUE(vt_test::showActive(*dialog));
    const std::vector<const QWidget*> byPosition = vt_test::controlsByPosition(*dialog);
    // The walk below starts at `byPosition.front()`, which would be undefined on an empty list.
    ASSERT_GE(byPosition.size(), 1u);
    // The walk starts at the control placed first in the layout. Comparing the names means Tab
    // must then visit every control in exactly the layout order. `const_cast` is needed because
    // the position list holds const pointers, while the walk must give that control focus.
    const std::vector<const QWidget*> walk =
        vt_test::tabWalk(*dialog, const_cast<QWidget&>(*byPosition.front()));
    EXPECT_EQ(vt_test::controlNames(walk), vt_test::controlNames(byPosition));

    // Each mnemonic letter found in the window must belong to exactly one control. `SCOPED_TRACE`
    // names the letter in any failure.
    for (const auto& [letter, controls] : vt_test::windowMnemonics(*dialog)) {
        SCOPED_TRACE(letter);
        EXPECT_EQ(controls.size(), 1u);
    }
    // Alt+letter of a labelled field puts the focus into that field.
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
        QWidget* field = label->buddy();
        const QString letter = vt_test::mnemonicOf(label->text());
        // Labels are skipped when they have no buddy, no mnemonic letter, or a disabled buddy that
        // could not take focus.
        if (!field || letter.isEmpty() || !field->isEnabled())
            continue;
        SCOPED_TRACE(label->text().toStdString());
        // The mnemonic is lower-cased and sent with Alt to the dialog. For example, "&Network
        // interface:" gives 'N', which becomes Alt+n and must focus that label's edit.
        QTest::keyClick(dialog.get(), letter.at(0).toLower().toLatin1(), Qt::AltModifier);
        EXPECT_EQ(QApplication::focusWidget(), field);
    }
}

// The name generator returns the row name, so each instance reads like
// EveryDialog/DialogKeyboard.TabFollowsTheLayoutAndEveryMnemonicIsOneControls/Channel. These names
// must stay made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryDialog, DialogKeyboard,
    ::testing::Values(
        KeyboardDialogCase{"Channel",
                   [](DialogRig& rig) -> std::unique_ptr<QWidget> {
                       return std::make_unique<monitor::ui::CTolvaneConfigDlg>(
                           rig.manager, rig.service, rig.boxes, *rig.edited, *rig.listed, rig.master,
                           rig.configureSkypeAfter);
                   }},
        KeyboardDialogCase{"Gateway",
                   [](DialogRig& rig) -> std::unique_ptr<QWidget> {
                       return std::make_unique<monitor::ui::CGatewayGlobalsDlg>(
                           rig.working,
                           monitor::ui::GatewayDialogParts{rig.manager, rig.service, rig.boxes, rig.chooser});
                   }},
        KeyboardDialogCase{"Advanced",
                   [](DialogRig& rig) -> std::unique_ptr<QWidget> {
                       // `false` opens the advanced dialog editable, matching the fixture's
                       // `open(readOnly)`, so its controls are enabled for the walk.
                       return std::make_unique<monitor::ui::CGatewayAdvancedDlg>(rig.working, false, rig.boxes,
                                                                                 rig.chooser);
                   }},
        KeyboardDialogCase{"Preferences",
                   [](DialogRig& rig) -> std::unique_ptr<QWidget> {
                       return std::make_unique<monitor::ui::CTolvaneMonPrefsDlg>(rig.working, rig.service,
                                                                                 rig.boxes);
                   }},
        KeyboardDialogCase{"Certificates",
                   [](DialogRig& rig) -> std::unique_ptr<QWidget> {
                       return std::make_unique<monitor::ui::CTLSCertConfigDlg>(rig.certificates.path(), rig.boxes,
                                                                               rig.chooser);
                   }},
        // Without a channel the dialog only shows: no worker ends it under the walk.
        KeyboardDialogCase{"SkypeAccount",
                           [](DialogRig& rig) -> std::unique_ptr<QWidget> {
                               return std::make_unique<monitor::ui::CSkypeConfigWaitDlg>(nullptr, rig.boxes);
                           }},
        KeyboardDialogCase{"About",
                           [](DialogRig&) -> std::unique_ptr<QWidget> {
                               // The About dialog needs nothing from the rig.
                               return std::make_unique<monitor::ui::CAboutDlg>();
                           }}),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace
