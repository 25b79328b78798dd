/*
 * Carries out the main window's menu commands. The constructor registers dispatch as the window's
 * command handler and the destructor removes it, and dispatch sends each command id to one
 * handler. Handlers check rights and state through the window and speak to the person through the
 * window's message boxes. Service and channel operations run inside whilePainting, whose returned
 * value they use as the operation's result. Settings commands let a dialog edit a copy of the
 * manager's settings and apply it only when it differs.
 */
#include "monitor/ui/MonitorCommands.h"

#include "common/FileLogger.h"
#include "monitor/service/presentation/CurrentUserProfile.h"
#include "monitor/service/channels/IChannel.h"
#include "monitor/service/manager/IChannelManager.h"
#include "monitor/service/presentation/IDesktopOpener.h"
#include "monitor/service/service/IGatewayService.h"
#include "monitor/service/presentation/MonitorControlIds.h"
#include "monitor/ui/IMonitorDialogs.h"
#include "monitor/ui/PaintingWait.h"
#include "monitor/ui/PortList.h"
#include "monitor/ui/TolvaneMonDlg.h"
#include "monitor/ui/UiGuards.h"

#include <QTableWidget>

#include <vector>

namespace monitor::ui {

using Answer = IMessageBoxes::Answer;
using Buttons = IMessageBoxes::Buttons;
using Icon = IMessageBoxes::Icon;

CMonitorCommands::CMonitorCommands(CTolvaneMonDlg& window) : m_window(window)
{
    m_window.setCommandHandler([this](int id) { dispatch(id); });
}

CMonitorCommands::~CMonitorCommands()
{
    // The handler captures this, so it is cleared before the object goes away.
    m_window.setCommandHandler({});
}

void CMonitorCommands::dispatch(int id)
{
    // Held for the whole command, whichever branch returns.
    CFocus focus(&m_window.portList());
    switch (id) {
    case ids::kCreatePort:
        return createPort();
    case ids::kConfigurePort:
        return configurePort();
    case ids::kDeletePort:
        return deletePort();
    case ids::kConfigureSkype:
        return configureSkype();
    case ids::kRestartPort:
        return restartPort();
    case ids::kSetMaster:
        return setMaster();
    case ids::kPortLog:
        return openPortLog();
    case ids::kServiceLog:
        // When checkAdminRights fails nothing more happens here; otherwise a false from the opener
        // is taken to mean there is no file.
        if (m_window.checkAdminRights() && !manager().openServiceLog())
            tell("There is no service tracelog file at this moment", Icon::information);
        return;
    case ids::kMonitorLog:
        if (m_window.checkAdminRights() && !manager().openMonitorLog())
            tell("There is no monitor tracelog file at this moment", Icon::information);
        return;
    case ids::kStopService:
        return stopService();
    case ids::kStartService:
        return startService();
    case ids::kGatewaySettings:
        return gatewaySettings();
    case ids::kPreferences:
        return preferences();
    case ids::kImportProvisioning:
        return importProvisioning();
    case ids::kClose:
        return close();
    case ids::kAbout:
        return m_window.dialogs().about(&m_window);
    case ids::kSkypeDownloadPage:
        return openHelpPage(kSkypeDownloadPage);
    case ids::kHomePage:
        return openHelpPage(kHomePage);
    case ids::kWikiPage:
        return openHelpPage(kWikiPage);
    case ids::kForumPage:
        return openHelpPage(kForumPage);
    default:
        return;
    }
}

IChannelManager& CMonitorCommands::manager() const
{
    return m_window.parts().manager;
}

IGatewayService& CMonitorCommands::service() const
{
    return m_window.parts().service;
}

// ask returns the person's answer; tell always shows an OK box and drops the answer.
Answer CMonitorCommands::ask(const std::string& text, Icon icon, Buttons buttons)
{
    return m_window.messageBoxes().show(m_window.boxOwner(), text, icon, buttons);
}

void CMonitorCommands::tell(const std::string& text, Icon icon)
{
    m_window.messageBoxes().show(m_window.boxOwner(), text, icon, Buttons::ok);
}

bool CMonitorCommands::listEmpty() const
{
    return m_window.portList().rowCount() == 0;
}

bool CMonitorCommands::offerFirstPort()
{
    // Returns true whenever the list is empty, whatever the answer, so the caller stops. Yes posts
    // the create command instead of running it inside the current one.
    if (!listEmpty())
        return false;
    if (ask("There are no Skype\u2122 ports defined yet!\r\nDo you want to create the first one now?", Icon::none) ==
        Answer::yes)
        m_window.postCommand(ids::kCreatePort);
    return true;
}

std::shared_ptr<IChannel> CMonitorCommands::selectedOrWarn()
{
    // Null when nothing is selected, after the warning; callers must check it.
    std::shared_ptr<IChannel> channel = m_window.getSelectedChannel();
    if (!channel)
        tell("Please select a Skype\u2122 port to perform this operation", Icon::warning);
    return channel;
}

bool CMonitorCommands::forceStopListed()
{
    // Returns false only when admin rights are lacking. Channels are gathered from the rows first,
    // skipping rows with none, then all are stopped in one painting wait.
    if (!m_window.checkAdminRights())
        return false;
    std::vector<std::shared_ptr<IChannel>> channels;
    const QTableWidget& list = m_window.portList();
    for (int row = 0; row < list.rowCount(); ++row) {
        if (auto channel = rowChannel(list, row))
            channels.push_back(std::move(channel));
    }
    whilePainting([&channels] {
        for (const auto& channel : channels)
            channel->process()->forceStop(false);
    });
    return true;
}

void CMonitorCommands::logParameters(const IChannel& channel)
{
    const CTolvaneProfileParams& profile = channel.profile();
    CFileLogger* log = logger();
    log->log(CFileLogger::info, " - account:          [%d]", profile.account);
    log->log(CFileLogger::info, " - auth.user:        [%s]", profile.authUser.c_str());
    // The ID is stored sealed like the password: the log says only whether there is one.
    log->log(CFileLogger::info, " - auth.ID:          [%s]", profile.authId.empty() ? "" : "(set)");
    log->log(CFileLogger::info, " - port:             [%d]", profile.localPort);
    log->log(CFileLogger::info, " - from prefix:      [%s]", profile.fromPrefix.c_str());
}

void CMonitorCommands::logMaster(const IChannel* master)
{
    // Logs "none" for a null master.
    logger()->log(CFileLogger::info, "Master channel has been changed to [%s]",
                  master ? master->profile().authUser.c_str() : "none");
}

void CMonitorCommands::stopService()
{
    if (!m_window.checkServiceRights() || !m_window.checkServiceInstalled())
        return;
    if (!service().isRunning()) {
        tell("Gateway service is already stopped", Icon::information);
        return;
    }
    // whilePainting returns stopService's result, which picks the log line and the message.
    if (whilePainting([this] { return service().stopService(); })) {
        logger()->log(CFileLogger::warning, "User stopped service");
        tell("Gateway service has been successfully stopped", Icon::information);
    } else {
        logger()->log(CFileLogger::error, "User attempted to stop service, stopped failed");
        tell("Failed to stop the gateway service!", Icon::warning);
    }
}

void CMonitorCommands::startService()
{
    // An empty list ends the command here after offering to create the first port.
    if (!m_window.checkServiceRights() || offerFirstPort())
        return;
    // A missing service is installed only on Yes; a failed install stops the command before the
    // running check.
    if (!service().isInstalled()) {
        if (ask("Gateway service is not installed!\r\nDo you want yo install it now?", Icon::warning) != Answer::yes)
            return;
        if (!whilePainting([this] { return service().install(); })) {
            tell("Failed to install the gateway service on this computer.", Icon::warning);
            return;
        }
    }
    if (service().isRunning()) {
        tell("Gateway service is already started", Icon::information);
        return;
    }
    // Every check comes before the channels are stopped, so that a failed one changes nothing.
    if (!m_window.checkAccountSettings() || !m_window.checkSkypeInstalled())
        return;
    // Listed channels are force-stopped before the service starts; without admin rights the start
    // is abandoned.
    if (!forceStopListed())
        return;
    if (whilePainting([this] { return service().start(); })) {
        logger()->log(CFileLogger::info, "User started service");
        tell("Gateway service has been successfully started", Icon::information);
    } else {
        logger()->log(CFileLogger::error, "User attempted to start service, attempt failed");
        tell("Failed to start the gateway service!", Icon::warning);
    }
}

void CMonitorCommands::gatewaySettings()
{
    // The dialog edits a copy. When it comes back unchanged nothing is saved, but the create-port
    // offer below is still reached.
    CTolvaneCmnParams working;
    working.copyFrom(manager().settings());
    if (!m_window.dialogs().editGateway(&m_window, working))
        return;
    if (!working.equals(manager().settings())) {
        // When stopServiceFirst returns false the settings are left as they were.
        if (!m_window.stopServiceFirst())
            return;
        const bool saved = whilePainting([this, &working] {
            CTolvaneCmnParams previous;
            previous.copyFrom(manager().settings());
            manager().changeSettings(working);
            if (!manager().saveConfiguration()) {
                // The file keeps the old values: so do the manager and the accounts, whose password must stay
                // the one the next start reads.
                manager().changeSettings(previous);
                return false;
            }
            // Services restart only after a successful save.
            manager().restartServices();
            return true;
        });
        if (!saved)
            return;
        m_window.retryListenerUntilItListens();
    }
    const CTolvaneCmnParams& settings = manager().settings();
    // When the service can be managed, prefix and password are set and there is no channel yet,
    // the create command is posted. An example is entering a prefix and password on a fresh
    // configuration.
    if (service().canManageServices() && !settings.accountPrefix.empty() && !settings.accountPass.empty() &&
        manager().channelsInOrder().empty())
        m_window.postCommand(ids::kCreatePort);
}

void CMonitorCommands::preferences()
{
    CTolvaneCmnParams working;
    working.copyFrom(manager().settings());
    // Cancel or an unchanged copy ends here without a save.
    if (!m_window.dialogs().editPreferences(&m_window, working) || working.equals(manager().settings()))
        return;
    manager().changeSettings(working);
    manager().saveConfiguration();
    // The trace log options are read back from the settings just applied.
    logger()->setLogOptions(manager().settings().traceLog.c_str());
}

void CMonitorCommands::importProvisioning()
{
    // Rights, a stopped service and a Yes to the overwrite warning all come before the file is
    // chosen; an empty path means Cancel.
    if (!m_window.checkAdminRights() || !m_window.stopServiceFirst())
        return;
    if (ask("This operation will overwrite actual configuration!\r\nDo you want to continue?", Icon::information) !=
        Answer::yes)
        return;
    const std::string path = m_window.dialogs().chooseOpenFile(&m_window, kImportFilter, "");
    if (path.empty())
        return;
    // The service and then the listed channels are stopped before the import runs.
    whilePainting([this] { service().stopService(); });
    if (!forceStopListed())
        return;
    void* const owner = m_window.boxOwner();
    // The import makes the accounts of new channels.
    const bool imported = whilePainting([this, owner, &path] { return manager().importProvisioning(owner, path); });
    // An import whose save failed has changed the channels all the same: the list shows them.
    m_window.fillPortList(nullptr);
    // The success message appears only when the import returned true; the list was refreshed
    // either way.
    if (imported)
        tell("Provisioning file successfully imported!\r\nIt is recommended to check Skype\u2122 ports configuration.",
             Icon::information);
}

void CMonitorCommands::close()
{
    const CTolvaneCmnParams& settings = manager().settings();
    // The person is asked only when every condition holds: the service can be managed, prefix and
    // password are set, skypeInstalled is true, ports are listed and the service is stopped.
    // Cancel keeps the window open. Yes tries to start the service and No force-stops the
    // channels, and both then post the quit, even when the start fails.
    if (service().canManageServices() && !settings.accountPrefix.empty() && !settings.accountPass.empty() &&
        manager().skypeInstalled() && !listEmpty() && !service().isRunning()) {
        const Answer answer =
            ask("Do you want the Velmar Tolvane\u2122 to operate in the background?", Icon::warning, Buttons::yesNoCancel);
        if (answer == Answer::cancel)
            return;
        if (answer == Answer::yes) {
            logger()->log(CFileLogger::info, "Attempt to start gateway service before shutting down");
            startService();
        } else {
            logger()->log(CFileLogger::info, "Attempting to close all started channels before shutting down");
            forceStopListed();
        }
    }
    logger()->log(CFileLogger::info, "Gateway is now shutting down");
    m_window.postQuit();
}

void CMonitorCommands::openHelpPage(const char* address)
{
    IDesktopOpener* opener = m_window.parts().desktopOpener;
    // Without an opener or a browser path the command does nothing; the current user's profile is
    // loaded before the page opens.
    if (!opener || m_window.browserPath().empty())
        return;
    loadCurrentUserProfile();
    opener->open(address);
}

} // namespace monitor::ui
