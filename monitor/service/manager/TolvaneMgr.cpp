#include "monitor/service/manager/TolvaneMgr.h"

#include "channel/config/GatewayINI.h"
#include "channel/skype/SkypeInterface.h"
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

constexpr std::uint32_t kSliceMs = 200;
constexpr int kSlicesPerFactor = 5;
constexpr int kSlicesPerPass = 25;
constexpr std::uint64_t kBootGraceSeconds = 120;
constexpr int kStopChecks = 100;
constexpr int kLowestSuggestedPort = 6060;
constexpr int kHighestChannelPort = 65534;

std::string hostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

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
    return !error && std::filesystem::is_directory(path, error);
}

std::string monitorLogPath()
{
    return gatewayLogsFolder() + "/VelmarTolvaneMonitor.log";
}

} // namespace

CTolvaneMgr::CTolvaneMgr(ManagerServices services)
    : m_services(std::move(services)), m_notifier(std::make_unique<CMasterGateNotifier>()),
      m_channelListener(std::make_unique<CTolvaneSocketComm>())
{
    m_slaveList = m_notifier.get();
}

CTolvaneMgr::~CTolvaneMgr()
{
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

bool CTolvaneMgr::init(bool serviceMode)
{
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
    m_channelListener->create(this, m_serviceMode ? m_settings.servicePort : m_settings.monitorPort, CTolvaneSocketComm::kHost);
    m_checkers.start(m_settings);
    // The master is looked up at each connect: it may log on, or leave the list, while the notifier runs.
    m_notifier->start(m_settings.masterPort, [this, master = m_settings.masterChannel] {
        const std::shared_ptr<CTolvaneObj> channel = findChannel(master);
        return channel ? channel->accountUid() : static_cast<uid_t>(-1);
    });
}

void CTolvaneMgr::stopServices()
{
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
    m_skypeInstalled = !m_skypePath.empty();
}

bool CTolvaneMgr::createFolders()
{
    m_dataFolder = gatewayDataFolder();
    m_certificatesFolder = m_dataFolder + "/Certificates";
    m_logsFolder = gatewayLogsFolder();
    m_configFilePath = m_dataFolder + "/" + CGatewayINI::kFileName;
    return createFolder(m_dataFolder) && createFolder(m_certificatesFolder) && createFolder(m_logsFolder);
}

bool CTolvaneMgr::loadConfiguration()
{
    if (!createFolders())
        return false;
    CFileLogger* log = logger();
    log->createLogfile((m_serviceMode ? serviceLogPath() : monitorLogPath()).c_str(), "all");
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
    m_configFileMissing = !std::filesystem::exists(m_configFilePath, error);
    if (m_configFileMissing)
        log->log(CFileLogger::warning, "Gateway configuration file %s not found", m_configFilePath.c_str());
    else
        log->log(CFileLogger::info, "Loading gateway configuration from %s", m_configFilePath.c_str());

    if (!ensureUnicodeFile(m_configFilePath, m_configFileMissing))
        return false;
    m_settings.init(m_configFilePath, CTolvaneCmnParams::kSectionName);
    if (!m_settings.load()) {
        log->log(CFileLogger::error, "Failed to load configuration");
        return false;
    }
    m_settings.certificate = m_certificatesFolder;
    m_accounts.init(m_computerName, m_settings);
    log->setLogOptions(m_settings.traceLog.c_str());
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

void CTolvaneMgr::loadChannels()
{
    CFileLogger* log = logger();
    const bool boxes = !m_serviceMode && isAdministrator();
    int sections = 0;
    int kept = 0;
    for (;; ++sections) {
        auto channel = std::make_shared<CTolvaneObj>(*this, m_services.processFactory);
        char name[32];
        std::snprintf(name, sizeof name, "Channel%02d", sections);
        if (!channel->loadSection(m_configFilePath, name))
            break;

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
            continue;
        }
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
    m_accounts.highestChannelNumber = std::max(m_accounts.highestChannelNumber, number);
}

void CTolvaneMgr::serviceRun(platform::ManualResetEvent& stopEvent)
{
    init(true);
    CFileLogger* log = logger();
    if (!m_skypeInstalled) {
        log->log(CFileLogger::error, "Gateway service cannot be started, Skype not installed");
    } else if (countUsableChannels() == 0) {
        log->log(CFileLogger::error, "Gateway service cannot be started, no channels available");
    } else {
        if (!m_allChannelsEvent)
            openAllChannelsEvent();
        log->log(CFileLogger::info, "Gateway service is now running");
        std::thread loop([this, &stopEvent] { runLoop(stopEvent); });
        loop.join();
    }
    log->log(CFileLogger::info, "Gateway service is shutting down");
    shutdown();
}

bool CTolvaneMgr::openAllChannelsEvent()
{
    SyncStopHandle event;
    const int result = cmnGetSyncStop(0, kAllChannelsEventName, event);
    if (!event || !event->canSignal()) {
        cmnErrorLog("Cannot get the stop event of all channels", result);
        return false;
    }
    m_allChannelsEvent = std::move(event);
    return true;
}

void CTolvaneMgr::runLoop(const platform::ManualResetEvent& stopEvent)
{
    if (runPasses(stopEvent))
        logger()->log(CFileLogger::warning, "STOP request received, stopping channels");
    else
        logger()->log(CFileLogger::error, "All channnels were disabled due to runtime conditions, gateway is stopping");
    m_services.gatewayService.setStatus(SERVICE_STOP_PENDING, kServiceWaitHint);
    stopAllChannels();
    shutdown();
}

bool CTolvaneMgr::waitSlices(const platform::ManualResetEvent& stopEvent, std::uint64_t ms, CTolvaneObj* previous)
{
    IRunLoopClock& clock = m_services.clock;
    while (ms > 0) {
        const auto slice = static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, kSliceMs));
        if (clock.waitForStop(stopEvent, slice))
            return true;
        ms -= slice;
        CSharedProcessListing::renew();
        if (previous)
            previous->getProcessStatus();
    }
    return false;
}

bool CTolvaneMgr::runPasses(const platform::ManualResetEvent& stopEvent)
{
    CFileLogger* log = logger();
    IRunLoopClock& clock = m_services.clock;
    const std::uint64_t deadline = (static_cast<std::uint64_t>(std::max(m_settings.autoStartInitDelay, 0)) + kBootGraceSeconds) * 1000;
    const std::uint64_t sinceBoot = clock.sinceBootMs();
    if (sinceBoot < deadline) {
        log->log(CFileLogger::info, "Gateway service is entering an after-boot delay of %d msec",
                 static_cast<int>(deadline - sinceBoot));
        // In slices like every other wait, so that a stop during the delay is seen at once.
        if (waitSlices(stopEvent, deadline - sinceBoot, nullptr))
            return true;
    }
    // The event outlives the channels of an earlier run: left set, it would stop every channel at its start.
    if (m_allChannelsEvent)
        m_allChannelsEvent->reset();

    const std::shared_ptr<CTolvaneObj> master = findChannel(m_settings.masterChannel);
    if (master)
        log->log(CFileLogger::info, "Master channel is [%s], starting it first", master->authUser.c_str());
    else
        log->log(CFileLogger::warning, "No master channel found, starting channels as were loaded");

    int startIndex = 0;
    for (;;) {
        // Every channel's status check of a pass shares one look at the processes, until a wait or a
        // start or stop makes it old.
        const CSharedProcessListing listing;
        int factor = 0;
        std::shared_ptr<CTolvaneObj> previous;
        if (master) {
            if (stopEvent.isSet())
                return true;
            factor = master->restartIfNeeded(startIndex++);
            previous = master;
        }
        const auto list = channels();
        std::size_t disabled = 0;
        for (const auto& channel : list) {
            if (waitSlices(stopEvent, static_cast<std::uint64_t>(factor) * kSlicesPerFactor * kSliceMs, previous.get()))
                return true;
            // A stop seen nowhere else (a factor of 0 has no wait) must still start nothing more.
            if (stopEvent.isSet())
                return true;
            factor = channel->restartIfNeeded(startIndex);
            if (channel->disabled())
                ++disabled;
            else
                ++startIndex;
            previous = channel;
        }
        if (disabled == list.size())
            return false;
        if (waitSlices(stopEvent, static_cast<std::uint64_t>(kSlicesPerPass) * kSliceMs, nullptr))
            return true;
    }
}

void CTolvaneMgr::stopAllChannels()
{
    // No stop asked for by a channel runs beside this one; those still waiting are covered by it.
    m_stopWorker.close();
    CFileLogger* log = logger();
    IRunLoopClock& clock = m_services.clock;
    const bool service = m_serviceMode;
    const auto list = channels();
    if (m_allChannelsEvent && m_allChannelsEvent->set()) {
        for (const auto& channel : list) {
            const std::uint64_t firstCheck = clock.monotonicMs();
            for (int check = 0; check < kStopChecks; ++check) {
                if (check > 0)
                    clock.sleep(kSliceMs);
                const ChannelProcessStatus status = channel->getProcessStatus();
                if (service)
                    m_services.gatewayService.setStatus(SERVICE_STOP_PENDING, kServiceWaitHint);
                if (!status.hostRunning && !status.skypeRunning) {
                    log->log(CFileLogger::info, " - channel %s stopped in %d msec", channel->authUser.c_str(),
                             static_cast<int>(clock.monotonicMs() - firstCheck));
                    break;
                }
            }
        }
        m_allChannelsEvent->reset();
    } else {
        for (const auto& channel : list) {
            channel->forceStop(false);
            if (service)
                m_services.gatewayService.setStatus(SERVICE_STOP_PENDING, kServiceWaitHint);
        }
    }
    log->log(CFileLogger::warning, "Gateway service has now all channels stopped");
    // Stopped is the wrapper's last report, once this process is done: until then it is a pending stop.
    if (service)
        m_services.gatewayService.setStatus(SERVICE_STOP_PENDING, kServiceWaitHint);
}

void CTolvaneMgr::shutdown()
{
    stopServices();
    m_stopWorker.close();
}

void CTolvaneMgr::deleteAllChannels()
{
    std::vector<std::shared_ptr<CTolvaneObj>> removed;
    {
        std::lock_guard lock(m_channelsLock);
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

std::shared_ptr<CTolvaneObj> CTolvaneMgr::findChannel(int number) const
{
    std::lock_guard lock(m_channelsLock);
    for (const auto& channel : m_channels) {
        if (channel->hasAccount(number))
            return channel;
    }
    return nullptr;
}

std::vector<std::shared_ptr<CTolvaneObj>> CTolvaneMgr::channels() const
{
    std::lock_guard lock(m_channelsLock);
    return m_channels;
}

std::vector<std::shared_ptr<IChannel>> CTolvaneMgr::channelsInOrder() const
{
    const auto list = channels();
    return {list.begin(), list.end()};
}

std::shared_ptr<IChannel> CTolvaneMgr::channelByAccount(int number) const
{
    return findChannel(number);
}

int CTolvaneMgr::countUsableChannels() const
{
    const bool service = m_serviceMode;
    int usable = 0;
    for (const auto& channel : channels()) {
        if (channel->isUsable(service))
            ++usable;
    }
    return usable;
}

void CTolvaneMgr::onStateMessage(const GATEMONMSG& message)
{
    if (const std::shared_ptr<CTolvaneObj> channel = findChannel(message.channel)) {
        const std::uint32_t code = message.skypeState & GMS_CODE_MASK;
        const std::uint32_t flags = message.skypeState & GMS_FLAGS_MASK;
        const std::uint32_t sip = static_cast<std::uint32_t>(message.sipState) & GMS_CODE_MASK;
        ISlaveListSink* slaveList = m_slaveList;
        if (message.sipState == 0 && message.skypeState == 0) {
            // A connection's hello names the user and says nothing about the channel's state.
            channel->takeReportedUser(message.skypeUser);
        } else if ((code == GMS_ACCESS_DENIED || code == GMS_NO_SKYPE_SUPPORT) && m_serviceMode) {
            channel->setDisabled(true);
            m_stopWorker.post(channel);
            return;
        } else if (code == GMS_ATTACH_LOST || code == GMS_INCOMING_CALL || code == GMS_CALLING || flags == 0 ||
                   flags == GMS_FLAG_CONNECTING || flags == GMS_FLAG_DND ||
                   sip == static_cast<std::uint32_t>(GMS_CHANNEL_STOPPED)) {
            // Tested before the free states: a channel reports its logged-in user again with every status
            // change, and a user who is offline or does not want to be disturbed is not free for a call.
            channel->withdrawSkypeUser(slaveList);
        } else if (code == GMS_LOGGED_IN || code == GMS_ON_HOOK) {
            channel->registerSkypeUser(message.skypeUser, slaveList);
        }
    }
    // Held while the sink takes the message (a push and a post), so that a window that clears the sink
    // can go without a dispatch still reaching it.
    std::lock_guard lock(m_sinkLock);
    if (m_stateSink)
        m_stateSink->queueStateMessage(message);
}

void CTolvaneMgr::suggestNext()
{
    std::vector<int> ports;
    int highestPort = 0;
    int highestAuthId = 0;
    for (const auto& channel : channels()) {
        ports.push_back(channel->localPort);
        highestPort = std::max(highestPort, channel->localPort);
        highestAuthId = std::max(highestAuthId, platform::wtoi(channel->authId));
    }
    if (ports.empty() || highestPort <= 1024 || highestPort > 65535)
        highestPort = kLowestSuggestedPort - 2;
    int next = highestPort + (highestPort % 2 == 0 ? 2 : 1);
    if (next > kHighestChannelPort) {
        // Past the top of the range: the lowest even port from 6060 that no channel has.
        next = kLowestSuggestedPort;
        while (next <= kHighestChannelPort && std::find(ports.begin(), ports.end(), next) != ports.end())
            next += 2;
        if (next > kHighestChannelPort)
            next = kLowestSuggestedPort;
    }
    m_nextLocalPort = next;
    if (highestAuthId == 0)
        m_nextAuthId = 10000;
    else if (highestAuthId < 1000)
        m_nextAuthId = 1000;
    else
        m_nextAuthId = highestAuthId < INT_MAX ? highestAuthId + 1 : highestAuthId;
}

void CTolvaneMgr::changeSettings(const CTolvaneCmnParams& changed)
{
    m_settings.copyFrom(changed);
}

std::shared_ptr<IChannel> CTolvaneMgr::newChannel()
{
    return std::make_shared<CTolvaneObj>(*this, m_services.processFactory);
}

bool CTolvaneMgr::addChannel(std::shared_ptr<IChannel> channel)
{
    return addChannel(std::dynamic_pointer_cast<CTolvaneObj>(std::move(channel)));
}

bool CTolvaneMgr::removeChannel(const IChannel* channel)
{
    return removeChannel(dynamic_cast<const CTolvaneObj*>(channel));
}

int CTolvaneMgr::validateChannel(const IChannel& edited, const IChannel* listed, void* owner)
{
    const auto* channel = dynamic_cast<const CTolvaneObj*>(&edited);
    if (!channel)
        return 2;
    return validateChannel(*channel, dynamic_cast<const CTolvaneObj*>(listed), owner);
}

bool CTolvaneMgr::addChannel(std::shared_ptr<CTolvaneObj> channel)
{
    if (!channel || channel->authUser.empty())
        return false;
    {
        std::lock_guard lock(m_channelsLock);
        for (const auto& other : m_channels) {
            if (common::equalsNoCaseAscii(other->authUser, channel->authUser))
                return false;
        }
        channel->setNotLoaded(false);
        m_channels.push_back(channel);
    }
    ++m_sectionCount;
    raiseHighestChannelNumber(channel->account);
    suggestNext();
    return true;
}

bool CTolvaneMgr::removeChannel(const CTolvaneObj* channel)
{
    std::shared_ptr<CTolvaneObj> removed;
    {
        std::lock_guard lock(m_channelsLock);
        const auto found = std::find_if(m_channels.begin(), m_channels.end(),
                                        [&](const auto& entry) { return entry.get() == channel; });
        if (found == m_channels.end())
            return false;
        removed = *found;
        m_channels.erase(found);
    }
    if (removed->account == m_settings.masterChannel)
        m_settings.masterChannel = -1;
    // Its reader ends first, so no record of it can list its user again after the withdrawal.
    removed->detachStateListener();
    removed->retire(m_slaveList);
    removed.reset();
    suggestNext();
    return true;
}

int CTolvaneMgr::validateChannel(const CTolvaneObj& edited, const CTolvaneObj* existing, void* owner)
{
    if (m_serviceMode)
        return 2;
    const auto invalid = [&](const char* text) {
        warn(owner, text);
        return 2;
    };
    if (edited.authUser.empty())
        return invalid("Port ID must be defined!");
    if (edited.authId.empty())
        return invalid("Authentication ID must be defined!");
    if (edited.authPass.empty())
        return invalid("Authentication password must be defined!");
    if (edited.localPort < 1024 || edited.localPort > kHighestChannelPort)
        return invalid("Invalid SIP port specified!");
    if (!cmnCheckPortIsFree(m_settings.localNetwork.c_str(), edited.localPort)) {
        IMessageBoxes* boxes = m_services.messageBoxes;
        if (boxes && boxes->show(owner,
                                 "Specified SIP port is currently in use by another application!\r\n"
                                 "Do you want to choose another one?",
                                 IMessageBoxes::Icon::warning, IMessageBoxes::Buttons::yesNo) ==
                         IMessageBoxes::Answer::yes)
            return 2;
    }
    for (const auto& channel : channels()) {
        if (channel.get() == existing)
            continue;
        if (!edited.differsFrom(*channel, nullptr, nullptr))
            return invalid("A Skype\u2122 port having the same SIP port/ID has already been defined!");
    }
    return 1;
}

void CTolvaneMgr::restartServices()
{
    logger()->log(CFileLogger::info, "Restarting PBX checker");
    stopServices();
    m_services.clock.sleep(kSliceMs);
    m_accounts.update(m_settings.accountPrefix, m_settings.accountPass);
    startServices();
}

void CTolvaneMgr::restartPbxChecker()
{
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
    case platform::ReadStatus::Missing: return false;
    case platform::ReadStatus::Failed:
        logger()->log(CFileLogger::error, "%s", error.c_str());
        return false;
    case platform::ReadStatus::Read: break;
    }
    const std::string copy = writePrivateCopy(path.substr(path.rfind('/') + 1), text, &error);
    if (copy.empty()) {
        logger()->log(CFileLogger::error, "%s", error.c_str());
        return false;
    }
    loadCurrentUserProfile();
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
