/*
 * Sets up and tears down the channel manager. `init` empties the channel list, records the host
 * and account names, finds the Skype client and loads the configuration; only after a full load
 * does it start the channel listener, the server checkers and the master notifier. Loading creates
 * the data, certificate and log folders, opens the log of the current mode, reads section
 * "General" and then the channel sections in order, dropping or disabling channels that clash with
 * earlier ones. The destructor stops those services before it empties the channel list.
 * `restartServices` runs the same stop and start around an account refresh. Logs are opened for
 * the desktop user through private copies.
 */
#include "monitor/service/manager/TolvaneMgr.h"

#include "channel/config/GatewayINI.h"
#include "channel/skypeclient/SkypeClientProgram.h"
#include "common/AsciiText.h"
#include "common/ErrorLog.h"
#include "common/FileLogger.h"
#include "common/PortCheck.h"
#include "monitor/service/presentation/CurrentUserProfile.h"
#include "monitor/service/accounts/GatewayRights.h"
#include "monitor/service/presentation/IDesktopOpener.h"
#include "monitor/service/service/IGatewayService.h"
#include "monitor/service/presentation/IMessageBoxes.h"
#include "monitor/service/manager/IRunLoopClock.h"
#include "monitor/service/manager/IStateMessageSinks.h"
#include "monitor/service/listeners/MasterGateNotifier.h"
#include "monitor/service/presentation/PrivateCopy.h"
#include "monitor/service/service/ServicePaths.h"
#include "monitor/service/service/ServiceStatus.h"
#include "monitor/service/channels/SharedProcessListing.h"
#include "monitor/service/channels/TolvaneObj.h"
#include "monitor/service/listeners/TolvaneSocketComm.h"
#include "platform/AtomicFile.h"
#include "platform/UserAccount.h"
#include "platform/Wtoi.h"
#include "skype/protocol/TransferFolder.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace monitor {
namespace {

// Returns an empty string when `gethostname` fails. The buffer is zeroed and one byte is kept
// back, so a cut-off name still ends in a terminator.
std::string hostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

// True only for a regular file this process may execute; a missing path or a folder gives false.
bool isExecutableFile(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Creates a folder; one that exists already is fine.
bool createFolder(const std::string& path)
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
    // `create_directories` reports no error for a folder that exists, and the `is_directory` test
    // turns a plain file already standing at the path into a failure.
    return !error && std::filesystem::is_directory(path, error);
}

std::string monitorLogPath()
{
    // The window's log; the service writes to `serviceLogPath()` instead, as chosen in
    // `loadConfiguration`.
    return gatewayLogsFolder() + "/VelmarTolvaneMonitor.log";
}

} // namespace

CTolvaneMgr::CTolvaneMgr(ManagerServices services)
    : m_services(std::move(services)), m_notifier(std::make_unique<CMasterGateNotifier>()),
      m_channelListener(std::make_unique<CTolvaneSocketComm>())
{
    // The notifier is the default list of free Skype users until `attachSlaveList` replaces it.
    m_slaveList = m_notifier.get();
}

CTolvaneMgr::~CTolvaneMgr()
{
    // Services stop before the list is emptied, because the notifier's lookup and the listener's
    // dispatches call back into the channel list.
    shutdown();
    deleteAllChannels();
}

void CTolvaneMgr::attachWindow(void* mainWindow, IStateMessageSink* stateQueue)
{
    m_mainWindow = mainWindow;
    setStateSink(stateQueue);
}

void CTolvaneMgr::setStateSink(IStateMessageSink* sink)
{
    // `onStateMessage` calls the sink under this same lock, so once a null sink is stored, no
    // dispatch can still reach the old one.
    std::lock_guard lock(m_sinkLock);
    m_stateSink = sink;
}

void CTolvaneMgr::attachSlaveList(ISlaveListSink* slaveList)
{
    m_slaveList = slaveList;
}

bool CTolvaneMgr::isAdministrator() const
{
    return m_services.gatewayService.canManageServices();
}

// Returns false, with no service started, when the folders, the configuration file or its settings
// cannot be had.
bool CTolvaneMgr::init(bool serviceMode)
{
    // `deleteAllChannels` resets the mode and the Skype flags, so it must run before they are set
    // again below.
    deleteAllChannels();
    m_serviceMode = serviceMode;
    m_computerName = hostName();
    m_userName = platform::accountName();
    findSkypeClient();
    if (!loadConfiguration())
        return false;
    startServices();
    return true;
}

void CTolvaneMgr::startServices()
{
    // The channels' Skype clients hand transferred calls over in a folder that only the gateway may enter.
    if (m_serviceMode && !skypeproto::makeTransferFolder())
        logger()->log(CFileLogger::error, "Cannot create the transfer folder [%s]", skypeproto::transferFolder().c_str());
    startChannelListener();
    m_checkers.start(m_settings);
    // The master is looked up at each connect: it may log on, or leave the list, while the notifier runs.
    m_notifier->start(m_settings.masterPort, [this, master = m_settings.masterChannel] {
        const std::shared_ptr<CTolvaneObj> channel = findChannel(master);
        // `(uid_t)-1` is what the notifier gets when no channel has the master's account.
        return channel ? channel->accountUid() : static_cast<uid_t>(-1);
    });
}

void CTolvaneMgr::startChannelListener()
{
    // The service and the window listen on different configured ports, so both can run at once.
    m_channelListener->create(this, m_serviceMode ? m_settings.servicePort : m_settings.monitorPort, CTolvaneSocketComm::kHost);
}

bool CTolvaneMgr::retryChannelListener()
{
    // The listener is created again only while it is not bound; the result says whether it listens
    // now.
    if (!channelStateHeard())
        startChannelListener();
    return channelStateHeard();
}

bool CTolvaneMgr::channelStateHeard() const
{
    return m_channelListener->port() != 0;
}

void CTolvaneMgr::stopServices()
{
    // Stops the three services started by `startServices`. `shutdown` and `restartServices` both
    // go through here.
    m_checkers.stop();
    m_notifier->stop();
    m_channelListener->stop();
}

int CTolvaneMgr::channelListenerPort() const
{
    return m_channelListener->port();
}

void CTolvaneMgr::findSkypeClient()
{
    // The first registry file that names a client decides; a client that cannot be run counts as none.
    m_skypePath = skypeClientProgram();
    if (!m_skypePath.empty() && !isExecutableFile(m_skypePath))
        m_skypePath.clear();
    // An empty path, whether none was found or the file found cannot be run, means no Skype.
    m_skypeInstalled = !m_skypePath.empty();
}

bool CTolvaneMgr::createFolders()
{
    m_dataFolder = gatewayDataFolder();
    m_certificatesFolder = m_dataFolder + "/Certificates";
    m_logsFolder = gatewayLogsFolder();
    m_configFilePath = m_dataFolder + "/" + CGatewayINI::kFileName;
    // The folders are created in order, and the first failure stops the rest; the paths are set
    // even when creation fails.
    return createFolder(m_dataFolder) && createFolder(m_certificatesFolder) && createFolder(m_logsFolder);
}

bool CTolvaneMgr::loadConfiguration()
{
    // The folders come first because the log file below is opened in the logs folder.
    if (!createFolders())
        return false;
    CFileLogger* log = logger();
    log->createLogfile((m_serviceMode ? serviceLogPath() : monitorLogPath()).c_str(), "all");
    // The log is opened before anything else is written to it, so these start-up lines land in the
    // file of the current mode.
    log->log(CFileLogger::info, "Gateway started by user [%s], %s", m_userName.c_str(),
             isAdministrator() ? "having administrative rights" : "not having administrative rights");
    log->log(CFileLogger::info, "Gateway computer domain for accounts is [%s]", m_computerName.c_str());
    if (m_skypeInstalled)
        log->log(CFileLogger::info, "Skype installed on %s", m_skypePath.c_str());
    else
        log->log(CFileLogger::warning, "Skype not installed on this computer");
    enableGatewayPrivileges(m_serviceMode);
    if (!m_serviceMode)
        logServiceState();

    std::error_code error;
    // `exists` with an error code returns false when the path cannot be checked, so an unreadable
    // path counts as missing.
    m_configFileMissing = !std::filesystem::exists(m_configFilePath, error);
    if (m_configFileMissing)
        log->log(CFileLogger::warning, "Gateway configuration file %s not found", m_configFilePath.c_str());
    else
        log->log(CFileLogger::info, "Loading gateway configuration from %s", m_configFilePath.c_str());

    // Must run before the settings load, which reads the file this step may create or convert.
    if (!ensureUnicodeFile(m_configFilePath, m_configFileMissing))
        return false;
    m_settings.init(m_configFilePath, CTolvaneCmnParams::kSectionName);
    if (!m_settings.load()) {
        log->log(CFileLogger::error, "Failed to load configuration");
        return false;
    }
    // The certificate location always becomes the data folder's "Certificates", whatever the file
    // says.
    m_settings.certificate = m_certificatesFolder;
    m_accounts.init(m_computerName, m_settings);
    log->setLogOptions(m_settings.traceLog.c_str());
    // Both suggestions are recomputed from the loaded channels by `suggestNext` at the end of
    // `loadChannels`.
    m_nextAuthId = 0;
    m_nextLocalPort = 0;
    loadChannels();
    return true;
}

void CTolvaneMgr::logServiceState()
{
    const IGatewayService& service = m_services.gatewayService;
    if (!service.isInstalled())
        logger()->log(CFileLogger::warning, "Gateway service is not installed");
    else if (service.isRunning())
        logger()->log(CFileLogger::info, "Gateway service is running");
    else
        logger()->log(CFileLogger::warning, "Gateway service is stopped");
}

void CTolvaneMgr::warn(void* owner, const std::string& text)
{
    if (IMessageBoxes* boxes = m_services.messageBoxes)
        boxes->show(owner, text, IMessageBoxes::Icon::warning, IMessageBoxes::Buttons::ok);
}

// Sections are read as Channel00, Channel01 and so on until the first one `loadSection` rejects,
// so a gap ends the list: with Channel00, Channel01 and Channel03 only two sections are read.
void CTolvaneMgr::loadChannels()
{
    CFileLogger* log = logger();
    // Warning boxes appear only in the window run by an administrator; the service and plain users
    // only get log lines.
    const bool boxes = !m_serviceMode && isAdministrator();
    int sections = 0;
    int kept = 0;
    for (;; ++sections) {
        auto channel = std::make_shared<CTolvaneObj>(*this, m_services.processFactory);
        char name[32];
        std::snprintf(name, sizeof name, "Channel%02d", sections);
        if (!channel->loadSection(m_configFilePath, name))
            break;

        // `earlierIndex` is the position in the kept list, not a section number. After a dropped
        // section the two can differ.
        int earlierIndex = -1;
        {
            std::lock_guard lock(m_channelsLock);
            const auto earlier = std::find_if(m_channels.begin(), m_channels.end(),
                                              [&](const auto& other) { return other->hasAccount(channel->account); });
            if (earlier != m_channels.end())
                earlierIndex = static_cast<int>(earlier - m_channels.begin());
        }
        if (earlierIndex >= 0) {
            log->log(CFileLogger::warning,
                     "Channels %d will be ignored, it requires the same computer account [%d] as channel [%d]",
                     sections, channel->account, earlierIndex);
            if (boxes) {
                char text[160];
                std::snprintf(text, sizeof text,
                              "A Skype\u2122 ports for account [%d] already declared, second one will be ignored",
                              channel->account);
                warn(m_mainWindow, text);
            }
            // A channel on an account already taken is dropped. It is not logged on and not
            // counted as kept, but its section still counts.
            continue;
        }
        // A conflicting channel is still logged on and kept, only disabled; conflicts are checked
        // against the channels kept so far.
        const bool conflict = checkConflicts(*channel, sections);
        channel->logon(false);
        if (conflict)
            channel->setDisabled(true);
        {
            std::lock_guard lock(m_channelsLock);
            m_channels.push_back(channel);
        }
        raiseHighestChannelNumber(channel->account);
        ++kept;
    }
    if (sections > 0)
        log->log(CFileLogger::info, "Found %d channel(s) declared in the configuration file", sections);
    else
        log->log(CFileLogger::warning, "No channels declared in the configuration file");
    suggestNext();
    // Every section read counts, the dropped ones too: the next save must overwrite or clear them all.
    m_sectionCount = sections;
    if (kept > 0)
        log->log(CFileLogger::info, "Effectively loaded %d channel(s)", kept);
    else
        log->log(CFileLogger::warning, "No channels effectively loaded");
}

bool CTolvaneMgr::checkConflicts(const CTolvaneObj& channel, int section)
{
    bool conflict = false;
    bool askedServiceState = false;
    bool boxes = false;
    // Every kept channel that `differsFrom` does not tell apart is a conflict. The service state
    // is asked at most once, on the first conflict, and boxes need the window, an administrator
    // and a stopped service.
    for (const auto& earlier : channels()) {
        bool portsDiffer = true;
        bool usersDiffer = true;
        if (channel.differsFrom(*earlier, &portsDiffer, &usersDiffer))
            continue;
        conflict = true;
        logger()->log(CFileLogger::warning, "Channels %d will be disabled, parameters check failed", section);
        if (!askedServiceState) {
            askedServiceState = true;
            boxes = !m_serviceMode && isAdministrator() && !m_services.gatewayService.isRunning();
        }
        if (!boxes)
            continue;
        // The shared ID is the "AuthUser", the port's ID in the window: that is the value to name.
        char text[400];
        // Both flags start true. When the ports differ, the shared value must be the ID; when the
        // users differ, it must be the port; when neither differs, it is both.
        if (portsDiffer)
            std::snprintf(text, sizeof text, "Warning! There are two Skype\u2122 ports having the same ID %s",
                          earlier->authUser.c_str());
        else if (usersDiffer)
            std::snprintf(text, sizeof text, "Warning! The %s Skype\u2122 port use the same SIP port (%d) as %s",
                          channel.authUser.c_str(), channel.localPort, earlier->authUser.c_str());
        else
            std::snprintf(text, sizeof text,
                          "Warning! There are two Skype\u2122 ports having the same SIP port %d and ID %s",
                          channel.localPort, earlier->authUser.c_str());
        warn(m_mainWindow, text);
    }
    return conflict;
}

void CTolvaneMgr::raiseHighestChannelNumber(int number)
{
    // Only ever rises, so removing a channel never lowers the highest account number.
    m_accounts.highestChannelNumber = std::max(m_accounts.highestChannelNumber, number);
}

void CTolvaneMgr::shutdown()
{
    stopServices();
    // Closes the stop worker after the services stop, so no new stop can be posted by a state
    // message.
    m_stopWorker.close();
}

void CTolvaneMgr::deleteAllChannels()
{
    std::vector<std::shared_ptr<CTolvaneObj>> removed;
    {
        std::lock_guard lock(m_channelsLock);
        // The list is swapped out under the lock so the detaches below run without holding it.
        removed.swap(m_channels);
    }
    m_sectionCount = 0;
    m_serviceMode = false;
    m_skypeInstalled = false;
    // Their readers end here, on this thread: a channel whose last owner is a dispatch in flight is then
    // released by that dispatch without waiting for its own thread.
    for (const auto& channel : removed)
        channel->detachStateListener();
}

void CTolvaneMgr::restartServices()
{
    logger()->log(CFileLogger::info, "Restarting PBX checker");
    stopServices();
    // The pause goes through the injected clock. The accounts are refreshed with the current
    // prefix and password before the services start on the current settings.
    m_services.clock.sleep(kSliceMs);
    m_accounts.update(m_settings.accountPrefix, m_settings.accountPass);
    startServices();
}

void CTolvaneMgr::restartPbxChecker()
{
    // Same work as `startPbxChecker`, but public and not virtual, for use after an import.
    m_checkers.startPbx(m_settings);
}

void CTolvaneMgr::stopPbxChecker()
{
    m_checkers.stopPbx();
}

void CTolvaneMgr::startPbxChecker()
{
    m_checkers.startPbx(m_settings);
}

// The log is root's alone: the desktop user (or root's viewer) opens a private copy.
bool CTolvaneMgr::openLog(const std::string& path)
{
    std::string text;
    std::string error;
    switch (platform::readWholeFile(path, text, &error)) {
    // A missing log is not an error and is not logged; a failed read is logged with its reason.
    case platform::ReadStatus::Missing: return false;
    case platform::ReadStatus::Failed:
        logger()->log(CFileLogger::error, "%s", error.c_str());
        return false;
    case platform::ReadStatus::Read: break;
    }
    // The copy is named after the last path component; with no slash, `rfind` gives npos, and npos
    // plus one wraps to 0, so the whole path is used.
    const std::string copy = writePrivateCopy(path.substr(path.rfind('/') + 1), text, &error);
    if (copy.empty()) {
        logger()->log(CFileLogger::error, "%s", error.c_str());
        return false;
    }
    loadCurrentUserProfile();
    // The result is the desktop opener's; a failed open is not logged here.
    return m_services.desktopOpener.open(copy);
}

bool CTolvaneMgr::openServiceLog()
{
    return openLog(serviceLogPath());
}

bool CTolvaneMgr::openMonitorLog()
{
    return openLog(monitorLogPath());
}

} // namespace monitor
