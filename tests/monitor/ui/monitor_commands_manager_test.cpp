// The main dialog's commands over the real channel manager and its configuration writer (the channels'
// processes faked): a refused stop of the service leaves the configuration file byte for byte as it was,
// and a save that fails is reported as failed, never as done.
#include "monitor/service/manager/TolvaneMgr.h"
#include "monitor/service/channels/TolvaneObj.h"
#include "monitor/ui/MonitorCommands.h"
#include "monitor/ui/TolvaneMonDlg.h"
#include "platform/TextCodec.h"

#include "support/LogCapture.h"
#include "support/SecretText.h"
#include "support/TempFolder.h"
#include "support/monitor/ManagerRig.h"
#include "support/monitor/OffscreenQt.h"
#include "support/monitor/RecordingMessageBoxes.h"
#include "support/monitor/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <QTableWidget>

#include <memory>
#include <string>

namespace commands_manager_test {
namespace {

using monitor::CTolvaneMgr;
using monitor::IMessageBoxes;
using monitor::ui::CMonitorCommands;
using monitor::ui::CTolvaneMonDlg;
using monitor::ui::MonitorWindowParts;
using vt_test::GatewayConfigWriter;
using vt_test::ManagerRig;

// Two channels loaded by the real manager in the window, and the dialog with its commands over it.
class CommandsOverTheManager : public ::testing::Test {
protected:
    // The offscreen application and Skype come first. The configuration file must exist before
    // make() and init load it.
    void SetUp() override
    {
        vt_test::ensureOffscreenApplication();
        rig.installSkype();
        GatewayConfigWriter config = ManagerRig::baseConfig();
        // Still in section "General".
        config.set("AccountPrefix", "velmargw").set("AccountPass", vt_test::utf16Base64Form("Chan-Secret.42"));
        // alice and bob are written as channel sections 0 and 1. bob carries 9, the value that
        // MasterChannel takes when bob's row is made master in the last test.
        ManagerRig::writeChannel(config, 0, 4, "alice", 6060);
        ManagerRig::writeChannel(config, 1, 9, "bob", 6062);
        rig.writeConfig(config);
        manager = &rig.make();
        ASSERT_TRUE(manager->init(false));
        dialog = std::make_unique<CTolvaneMonDlg>(MonitorWindowParts{*manager, rig.service, nullptr, &dialogs}, boxes);
        commands = std::make_unique<CMonitorCommands>(*dialog);
        // Commands that a command posts are recorded here and never run, so a posted follow-up
        // cannot touch the file.
        dialog->setCommandHandler([this](int id) { posted.push_back(id); });
        dialog->fillPortList(nullptr);
        // A failed count ends SetUp, and with it the test, before any command runs on a wrong
        // list.
        ASSERT_EQ(dialog->portList().rowCount(), 2);
    }
    // commands hold a reference to the dialog, so they go first.
    void TearDown() override
    {
        commands.reset();
        dialog.reset();
    }

    // Raw bytes, so a comparison catches any rewrite, including one with equal text.
    std::string configBytes() const { return vt_test::readFileBytes(rig.configFile().string()); }

    ManagerRig rig;
    CTolvaneMgr* manager = nullptr;
    vt_test::ScriptedDialogs dialogs;
    testsupport::RecordingMessageBoxes boxes;
    std::unique_ptr<CTolvaneMonDlg> dialog;
    std::unique_ptr<CMonitorCommands> commands;
    std::vector<int> posted;
};

TEST_F(CommandsOverTheManager, ARefusedStopOfTheServiceLeavesTheFileByteIdentical)
{
    // With the service running, each command below first asks whether to stop it.
    rig.service.running = true;
    // The master is set to 9 before the file snapshot, so the test can check it survives each
    // refused stop.
    vt_test::changeSettings(*manager, [](CTolvaneCmnParams& s) { s.masterChannel = 9; });
    // Would change the gateway address and password if command 1010 ever got past the stop
    // question.
    dialogs.onEditGateway = [](CTolvaneCmnParams& working) {
        working.pbxAddress = "elsewhere.example";
        working.accountPass = "Other-Secret.7";
        return true;
    };
    dialogs.chosenFile = (rig.env.root() / "import.ini").string();
    const std::string before = configBytes();
    for (const int id : {1128, 1130, 1169, 32001, 1010, 1164}) {
        SCOPED_TRACE(id);
        // Exactly one "no" per command. The unusedAnswers check below fails if a command asked
        // nothing.
        boxes.script(IMessageBoxes::Answer::no);
        commands->dispatch(id);
        EXPECT_EQ(boxes.boxes().back().text, "First you should stop the gateway service.\r\nDo you want to stop it now?");
        EXPECT_EQ(configBytes(), before);
        EXPECT_EQ(manager->settings().pbxAddress, "localhost");
        EXPECT_EQ(manager->settings().accountPass, "Chan-Secret.42");
        EXPECT_EQ(manager->settings().masterChannel, 9);
        EXPECT_EQ(manager->channels().size(), 2u);
    }
    EXPECT_EQ(boxes.unusedAnswers(), 0u);
    EXPECT_EQ(rig.service.stopCalls, 0);
    // rig.boxes are the manager's own boxes. None may appear, because no save or stop was
    // attempted.
    EXPECT_TRUE(rig.boxes.shown.empty());
    // A refused stop posts no follow-up command.
    EXPECT_TRUE(posted.empty());
}

TEST_F(CommandsOverTheManager, AFailedSaveShowsTheErrorAndNoWordOfSuccess)
{
    // A password too long to be stored sealed makes the writer refuse the whole save.
    manager->channels()[1]->authPass = std::string(600, 's');
    // bob's row is selected, so command 32001 makes bob the master and must save.
    dialog->portList().selectRow(1);
    const std::string before = configBytes();
    vt_test::LogCapture log;
    commands->dispatch(32001);
    // The writer refused the save, so the file keeps its earlier bytes.
    EXPECT_EQ(configBytes(), before);
    // The manager reports the failure in its own box; the window adds none.
    ASSERT_EQ(rig.boxes.shown.size(), 1u);
    EXPECT_EQ(rig.boxes.shown[0].text, "Failed to save the configuration file!");
    EXPECT_EQ(rig.boxes.shown[0].icon, IMessageBoxes::Icon::error);
    EXPECT_EQ(rig.boxes.shown[0].caption, "Velmar Tolvane\u2122");
    EXPECT_TRUE(boxes.boxes().empty()) << "no box says that bob became the master";
    EXPECT_EQ(log.text().find("Master channel has been changed"), std::string::npos);
    // The 600-character password must not reach the log, even though the save failed.
    EXPECT_EQ(log.text().find(std::string(600, 's')), std::string::npos);
}

TEST_F(CommandsOverTheManager, ASavedMasterLandsInTheFile)
{
    dialog->portList().selectRow(1);
    // One OK is scripted for the success box that follows a good save.
    boxes.script(IMessageBoxes::Answer::ok);
    commands->dispatch(32001);
    EXPECT_EQ(boxes.boxes().back().text, "Skype\u2122 port bob has been set as gateway's master Skype\u2122 port");
    const std::string bytes = configBytes();
    // Skips the two BOM bytes before decoding the UTF-16LE text.
    EXPECT_NE(platform::utf16ToUtf8(platform::leBytesToUtf16(bytes.substr(2))).find("MasterChannel=9\r\n"),
              std::string::npos);
    EXPECT_TRUE(rig.boxes.shown.empty());
}

} // namespace
} // namespace commands_manager_test
