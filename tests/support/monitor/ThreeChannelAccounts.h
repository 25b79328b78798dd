#pragma once

// A gateway of three channels on the real local accounts vtgw01 to vtgw03 (see AccountsNamespace.h), with the
// window over the real manager, channel processes and configuration writer: what one channel account can
// reach of the others and of root.

#include "monitor/service/channels/ChannelProcessFactory.h"
#include "monitor/service/manager/TolvaneMgr.h"
#include "monitor/ui/MonitorCommands.h"
#include "monitor/ui/TolvaneMonDlg.h"

#include "support/AccountsGateway.h"
#include "support/AccountsNamespace.h"
#include "support/SecretText.h"
#include "support/monitor/ManagerRig.h"
#include "support/monitor/OffscreenQt.h"
#include "support/monitor/RecordingMessageBoxes.h"
#include "support/monitor/ScriptedDialogs.h"

#include <memory>
#include <optional>
#include <string>

namespace vt_test {

class ThreeChannelAccounts : public AccountsNamespaceTest {
protected:
    static constexpr const char* kAccountPassword = "Chan-Secret.42";
    static constexpr int kChannels = 3;

    static std::string accountName(int number) { return "vtgw0" + std::to_string(number); }

    void SetUp() override
    {
        AccountsNamespaceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ensureOffscreenApplication();
        for (int number = 1; number <= kChannels; ++number)
            addAccount(accountName(number), kAccountPassword, true);
        rig.emplace();
        openGatewayToAccounts(rig->env);
        rig->installSkype(placeProgram("/bin/true", "Skype"));
        GatewayConfigWriter config = ManagerRig::baseConfig();
        config.set("AccountPrefix", "vtgw").set("AccountPass", utf16Base64Form(kAccountPassword));
        for (int number = 1; number <= kChannels; ++number)
            ManagerRig::writeChannel(config, number - 1, number, "user" + std::to_string(number), 6000 + number);
        rig->writeConfig(config);
        startManager();
    }
    void TearDown() override
    {
        commands.reset();
        dialog.reset();
        rig.reset(); // the manager and its log, before the accounts go
        AccountsNamespaceTest::TearDown();
    }

    // A new manager and window over the configuration file, as at a start of the program.
    void startManager()
    {
        commands.reset();
        dialog.reset();
        rig->manager.reset();
        rig->manager = std::make_unique<monitor::CTolvaneMgr>(monitor::ManagerServices{
            rig->service, rig->clock, rig->opener, &boxes,
            monitor::channelProcessFactory({programsFolder() + "/bin/", &rig->opener})});
        manager = rig->manager.get();
        ASSERT_TRUE(manager->init(false));
        dialog.emplace(monitor::ui::MonitorWindowParts{*manager, rig->service, nullptr, &dialogs}, boxes);
        commands.emplace(*dialog);
        dialog->fillPortList(nullptr);
    }

    std::optional<ManagerRig> rig;
    monitor::CTolvaneMgr* manager = nullptr;
    testsupport::RecordingMessageBoxes boxes;
    ScriptedDialogs dialogs;
    std::optional<monitor::ui::CTolvaneMonDlg> dialog;
    std::optional<monitor::ui::CMonitorCommands> commands;
};

} // namespace vt_test
