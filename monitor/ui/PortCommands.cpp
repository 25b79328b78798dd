// The main dialog's commands on the Skype™ ports: create, configure, delete, configure the Skype account,
// restart, set the master, open the log.
#include "monitor/service/presentation/CurrentUserProfile.h"
#include "monitor/service/channels/IChannel.h"
#include "monitor/service/manager/IChannelManager.h"
#include "monitor/service/service/IGatewayService.h"
#include "monitor/service/presentation/MonitorControlIds.h"
#include "monitor/service/channels/SkypeClients.h"
#include "monitor/ui/IMonitorDialogs.h"
#include "monitor/ui/MonitorCommands.h"
#include "monitor/ui/PaintingWait.h"
#include "monitor/ui/PortList.h"
#include "monitor/ui/TolvaneMonDlg.h"
#include "monitor/ui/UiGuards.h"

#include "common/FileLogger.h"

#include <chrono>
#include <string>
#include <thread>

namespace monitor::ui {
namespace {

using Answer = IMessageBoxes::Answer;
using Icon = IMessageBoxes::Icon;

// How long closed Skype clients get to end before they are counted again.
constexpr std::chrono::milliseconds kSkypeCloseWait{500};

// The gateway's master channel: an account number, or -1 for none.
void setMasterChannel(IChannelManager& manager, int account)
{
    // The whole of the current settings is copied and only the master changes, so every other
    // field keeps its value. Saving is left to the caller.
    CTolvaneCmnParams changed;
    changed.copyFrom(manager.settings());
    changed.masterChannel = account;
    manager.changeSettings(changed);
}

} // namespace

void CMonitorCommands::createPort()
{
    // The checks short-circuit in order, so a refused rights check asks nothing about the service,
    // and a refused stop skips the account check.
    if (!m_window.checkAdminRights() || !m_window.stopServiceFirst() || !m_window.checkAccountSettings())
        return;
    std::shared_ptr<IChannel> channel = manager().newChannel();
    // Without a new channel, the command ends with nothing changed.
    if (!channel)
        return;
    if (manager().settings().autoChannelData) {
        manager().suggestNext();
        CTolvaneProfileParams& profile = channel->editProfile();
        // The user, id and password all take the decimal text of nextAuthId(). For example, 12
        // gives "12" for each of the three.
        profile.authUser = std::to_string(manager().nextAuthId());
        profile.authId = profile.authUser;
        profile.authPass = profile.authUser;
        profile.localPort = manager().nextLocalPort();
    }
    bool master = false;
    bool configureSkypeAfter = false;
    // The channel is not listed yet, so it is both the edited and the listed channel. Cancel drops
    // it unsaved.
    if (!m_window.dialogs().editChannel(&m_window, *channel, *channel, master, configureSkypeAfter))
        return;
    bool userPassProblem = false;
    // The owner is read here on the window's thread and captured by value, because the account is
    // made on the wait's own thread.
    void* const owner = m_window.boxOwner();
    const auto makeAccount = [&channel, owner, &userPassProblem] {
        return channel->createAccount(owner, &userPassProblem);
    };
    // If the account fails, the channel is dropped unlisted. Gateway settings is posted, so it
    // runs only after this command has returned.
    if (!whilePainting(makeAccount)) {
        channel.reset();
        if (ask("It seems there is an account name/password problem.\r\nDo you want to fix this issue now?",
                Icon::warning) == Answer::yes)
            m_window.postCommand(ids::kGatewaySettings);
        return;
    }
    // The dialog checked the port against the list; a channel the list still refuses gives its account
    // back.
    if (!manager().addChannel(channel)) {
        channel->releaseLogon();
        return;
    }
    // The master is set only once the channel is in the list, by its account number.
    if (master)
        setMasterChannel(manager(), channel->profile().account);
    // The log records only a saved channel. The list is refilled either way, around the new
    // channel.
    const bool saved = manager().saveConfiguration();
    if (saved) {
        logger()->log(CFileLogger::info, "Channel [%s] has been created:", channel->profile().authUser.c_str());
        logParameters(*channel);
    }
    m_window.fillPortList(channel.get());
    // The Skype account is configured only when the save worked, and it acts on the selection just
    // refilled.
    if (saved)
        configureSkype();
}

void CMonitorCommands::configurePort()
{
    // With an empty list there is nothing to configure, so the first port is offered once the
    // rights check passes.
    if (listEmpty()) {
        if (m_window.checkAdminRights())
            offerFirstPort();
        return;
    }
    const std::shared_ptr<IChannel> listed = selectedOrWarn();
    if (!listed)
        return;
    // The dialog edits a copy. The listed channel changes only after an accepted edit that differs
    // from it.
    std::shared_ptr<IChannel> edited = manager().newChannel();
    if (!edited)
        return;
    edited->copyFrom(*listed);
    // Master status compares account numbers. For example, masterChannel 3 and an account of 3
    // means the channel is the master.
    const bool wasMaster = manager().settings().masterChannel == listed->profile().account;
    bool master = wasMaster;
    bool configureSkypeAfter = false;
    const bool accepted = m_window.dialogs().editChannel(&m_window, *edited, *listed, master, configureSkypeAfter);
    // Accepting the dialog without any change to the settings or to the master saves nothing.
    if (accepted && (!edited->sameSettings(*listed) || master != wasMaster)) {
        // The user name is kept from before the copy, so the log names the channel as it was even
        // after a rename.
        const std::string authUserBefore = listed->profile().authUser;
        listed->copyFrom(*edited);
        // Turning the master off sets -1. Turning it on sets this account. An unchanged flag
        // leaves the setting alone.
        if (wasMaster && !master)
            setMasterChannel(manager(), -1);
        else if (!wasMaster && master)
            setMasterChannel(manager(), listed->profile().account);
        manager().suggestNext();
        if (manager().saveConfiguration()) {
            logger()->log(CFileLogger::info, "Channel settings [%s] has been updated:", authUserBefore.c_str());
            logParameters(*listed);
            if (master != wasMaster)
                logMaster(master ? listed.get() : nullptr);
        }
        // The list is refilled even when the save failed, so it shows the manager's current state.
        m_window.fillPortList(nullptr);
    }
    // The copy is released before the Skype configuration opens.
    edited.reset();
    // The dialog recreated the channel's account, OK or Cancel: its Skype account comes next.
    if (configureSkypeAfter)
        configureSkype();
}

void CMonitorCommands::deletePort()
{
    // The rights check comes first, so an empty list gives its plain warning only to a user who
    // passed it.
    if (!m_window.checkAdminRights())
        return;
    if (listEmpty()) {
        tell("There are no Skype\u2122 ports defined, you should create at least one first", Icon::warning);
        return;
    }
    const std::shared_ptr<IChannel> channel = selectedOrWarn();
    // The service is stopped only once there is a channel to delete.
    if (!channel || !m_window.stopServiceFirst())
        return;
    // The channel asks its own question, then stops its processes by force.
    void* const owner = m_window.boxOwner();
    // False means the channel's own question was refused or its deletion failed. The list and the
    // saved settings then stay as they were.
    if (!whilePainting([&channel, owner] { return channel->process()->deleteChannel(owner); }))
        return;
    // The row's tie to the channel is cleared before the manager removes that channel.
    clearRowChannel(m_window.portList(), channel.get());
    manager().removeChannel(channel.get());
    const bool saved = manager().saveConfiguration();
    m_window.fillPortList(nullptr);
    // Success is reported only when the save worked.
    if (saved)
        tell("Skype\u2122 port has been successfully deleted", Icon::information);
}

void CMonitorCommands::configureSkype()
{
    // offerFirstPort returns true for an empty list, which ends the command after its question.
    if (!m_window.checkAdminRights() || !m_window.checkSkypeInstalled() || offerFirstPort())
        return;
    const std::shared_ptr<IChannel> channel = selectedOrWarn();
    if (!channel || !m_window.checkAccountSettings())
        return;
    // A channel that cannot start offers its port configuration, posted to run after this command.
    if (!channel->canStart(manager().skypeInstalled())) {
        if (ask("This Skype\u2122 port is disabled, cannot configure its Skype\u2122!\r\nDo you want to fix this issue "
                "now?",
                Icon::warning) == Answer::yes)
            m_window.postCommand(ids::kConfigurePort);
        return;
    }
    // The service is stopped only after every check has passed.
    if (!m_window.stopServiceFirst())
        return;
    loadCurrentUserProfile();
    // If another client is still running or the question is refused, the configuration never
    // opens.
    if (!closeOtherSkypeClients())
        return;
    // This blocks until the dialog ends. The channel's Skype user is then read again and the list
    // refilled around the channel.
    m_window.dialogs().openSkypeConfig(m_window, channel);
    channel->process()->readSkypeUser();
    m_window.fillPortList(channel.get());
}

// Only one Skype client may run while an account is configured: those of every listed channel's account
// and the window user's own are asked to close first.
bool CMonitorCommands::closeOtherSkypeClients()
{
    const std::vector<SkypeClientFolder> folders = skypeClientFolders(manager().channelsInOrder());
    // A count of 0 from this first call means nothing needs closing, and no question is asked.
    if (closeSkypeClients(folders, true) == 0)
        return true;
    if (ask("A Skype\u2122 port cannot be configured while another Skype\u2122 client is running!\r\nDo you want to "
            "close that Skype\u2122 now?",
            Icon::warning) != Answer::yes)
        return false;
    // The clients are closed, given 500 ms, and counted again. A client that needs longer still
    // counts, and the user is told to close it by hand.
    const int left = whilePainting([&folders] {
        closeSkypeClients(folders, false);
        std::this_thread::sleep_for(kSkypeCloseWait);
        return closeSkypeClients(folders, false);
    });
    if (left == 0)
        return true;
    tell("Could not close Skype\u2122 client!\r\nPlease close it manually then try to configure Skype\u2122 port!",
         Icon::warning);
    return false;
}

void CMonitorCommands::restartPort()
{
    if (!m_window.checkAdminRights() || offerFirstPort())
        return;
    const std::shared_ptr<IChannel> channel = selectedOrWarn();
    if (!channel)
        return;
    const std::string& authUser = channel->profile().authUser;
    // A disabled channel is refused before the service is checked.
    if (!channel->isUsable(false)) {
        tell("Skype\u2122 port " + authUser + " is disabled and cannot be restarted!", Icon::warning);
        return;
    }
    // The running service is what starts the channel again, so without it a stop would only end
    // the port.
    if (!service().isRunning()) {
        tell("This operation can be done only when gateway service is running", Icon::warning);
        return;
    }
    const ChannelProcessStatus status = channel->process()->getProcessStatus();
    // The question comes only when both the host and Skype run. If either is down, the restart
    // goes ahead unasked.
    if (status.hostRunning && status.skypeRunning &&
        ask("A Skype\u2122 port restart is required when it hangs-up, but " + authUser +
                " seems to run properly.\r\nAre you sure you want to restart it?",
            Icon::information) != Answer::yes)
        return;
    logger()->log(CFileLogger::warning, "User choosed to restart channel [%s]", authUser.c_str());
    // The service starts it again.
    whilePainting([&channel] { channel->process()->stopGracefully(); });
    tell("Skype\u2122 port " + authUser + " will restart in few seconds", Icon::information);
}

void CMonitorCommands::setMaster()
{
    if (!m_window.checkAdminRights() || offerFirstPort())
        return;
    const std::shared_ptr<IChannel> channel = selectedOrWarn();
    if (!channel)
        return;
    int newMaster = channel->profile().account;
    // Choosing the current master toggles it off after a question; a Yes sets -1.
    if (manager().settings().masterChannel == newMaster) {
        if (ask("This is gateway's master Skype\u2122 port!\r\nAre you sure you want to set the gateway with no master "
                "Skype\u2122 port?",
                Icon::warning) != Answer::yes)
            return;
        newMaster = -1;
    }
    // The questions come before the service stop, so a No leaves the service running.
    if (!m_window.stopServiceFirst())
        return;
    setMasterChannel(manager(), newMaster);
    const bool saved = manager().saveConfiguration();
    if (saved)
        logMaster(newMaster == -1 ? nullptr : channel.get());
    m_window.fillPortList(nullptr);
    // Only setting a master brings a success box; clearing it is logged but not announced.
    if (saved && newMaster != -1)
        tell("Skype\u2122 port " + channel->profile().authUser + " has been set as gateway's master Skype\u2122 port",
             Icon::information);
}

void CMonitorCommands::openPortLog()
{
    if (!m_window.checkAdminRights() || offerFirstPort())
        return;
    const std::shared_ptr<IChannel> channel = selectedOrWarn();
    // A null channel has already been warned about. A channel without a log brings an information
    // box.
    if (channel && !channel->process()->openLog())
        tell("This Skype\u2122 port has no tracelog file at this moment", Icon::information);
}

} // namespace monitor::ui
