// Before a channel's Skype account is configured, command 1169 closes the Skype clients that run: two real
// stand-in clients, one in a listed channel's Skype folder and one in the window user's own, publish
// their main windows; the question is asked once for both, and its answer closes both or neither.
#include "monitor/ui/MonitorCommands.h"
#include "monitor/ui/TolvaneMonDlg.h"
#include "skype/protocol/SkypeWindows.h"

#include "support/SkypeStandIn.h"
#include "support/monitor/ManagerFakes.h"
#include "support/monitor/KeyboardWalk.h"
#include "support/monitor/OffscreenQt.h"
#include "support/monitor/PaintWatch.h"
#include "support/monitor/RecordingMessageBoxes.h"
#include "support/monitor/ScriptedDialogs.h"
#include "support/monitor/WindowFakes.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace skype_clients_peer_test {
namespace {

using monitor::IMessageBoxes;
using monitor::ui::CMonitorCommands;
using monitor::ui::CTolvaneMonDlg;
using monitor::ui::MonitorWindowParts;

constexpr const char* kCloseQuestion = "A Skype\u2122 port cannot be configured while another Skype\u2122 client is "
                                       "running!\r\nDo you want to close that Skype\u2122 now?";

class SkypeClientsBeforeConfiguring : public ::testing::Test {
protected:
    void SetUp() override
    {
        vt_test::ensureOffscreenApplication();
        channelConfig = account.root() / "channel-config";
        std::filesystem::create_directories(channelConfig);
        vt_test::FakeChannel& first = manager.add(1, "2001", 5062);
        first.skypeFolderPath = (channelConfig / "Skype").string() + "/";
        first.uid = geteuid();
        manager.add(2, "2002", 5064); // never logged on: no Skype folder
        manager.gatewaySettings.accountPrefix = "velmargw";
        manager.gatewaySettings.accountPass = "secret";
        dialog = std::make_unique<CTolvaneMonDlg>(MonitorWindowParts{manager, service, nullptr, &dialogs}, boxes);
        commands = std::make_unique<CMonitorCommands>(*dialog);
        dialog->fillPortList(nullptr);

        ASSERT_TRUE(channelClient.start());
        ASSERT_TRUE(ownClient.start());
        ASSERT_EQ(skype::listWindows(first.skypeFolderPath).size(), 1u);
        ASSERT_EQ(skype::listWindows(account.skypeFolder()).size(), 1u);
    }
    void TearDown() override
    {
        commands.reset();
        dialog.reset();
    }

    SkypeTestAccount account; // the window user's own Skype folder
    std::filesystem::path channelConfig;
    SkypeStandIn channelClient{{"/nosplash", "/secondary"}, {{"XDG_CONFIG_HOME", (account.root() / "channel-config").string()}}};
    SkypeStandIn ownClient;
    vt_test::FakeChannelManager manager;
    vt_test::FakeGatewayService service;
    vt_test::ScriptedDialogs dialogs;
    testsupport::RecordingMessageBoxes boxes;
    std::unique_ptr<CTolvaneMonDlg> dialog;
    std::unique_ptr<CMonitorCommands> commands;
};

// The clients get half a second to end before they are counted again; the window paints meanwhile.
TEST_F(SkypeClientsBeforeConfiguring, YesClosesBothClientsAndTheConfigurationOpens)
{
    ASSERT_TRUE(vt_test::showActive(*dialog));
    boxes.script(IMessageBoxes::Answer::yes);
    vt_test::PaintWatch watch(*dialog);
    const vt_test::PaintWatch::Run ran = watch.run([this] { commands->dispatch(1169); });
    EXPECT_GE(ran.took, std::chrono::milliseconds(500));
    EXPECT_GT(ran.paintsWhileRunning, 0);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, kCloseQuestion);
    EXPECT_EQ(boxes.boxes()[0].icon, IMessageBoxes::Icon::warning);
    EXPECT_EQ(boxes.boxes()[0].buttons, IMessageBoxes::Buttons::yesNo);
    EXPECT_EQ(channelClient.waitForExit(), 0);
    EXPECT_EQ(ownClient.waitForExit(), 0);
    EXPECT_EQ(dialogs.calls.list(), std::vector<std::string>{"openSkypeConfig 2001"});
}

TEST_F(SkypeClientsBeforeConfiguring, NoLeavesThemRunningAndConfiguresNothing)
{
    boxes.script(IMessageBoxes::Answer::no);
    commands->dispatch(1169);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, kCloseQuestion);
    EXPECT_EQ(kill(channelClient.pid(), 0), 0);
    EXPECT_EQ(kill(ownClient.pid(), 0), 0);
    EXPECT_EQ(skype::listWindows(account.skypeFolder()).size(), 1u);
    EXPECT_TRUE(dialogs.calls.list().empty());
}

} // namespace
} // namespace skype_clients_peer_test
