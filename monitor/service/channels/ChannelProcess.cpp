/*
 * Drives one channel's processes under its local account. It logs the account on, starts the Skype
 * client and the channel host as that account, watches them through the shared process listing,
 * and stops them by the channel's stop event or by force. Account numbers are taken and freed
 * through the owner's CSkypeComputerAccounts, and state changes are reported to the owner as
 * GATEMONMSG. A start checks status first, which also refreshes m_skypePid. It then starts a
 * missing client, resets the stop events, starts the host and waits for the client's confirmation.
 * m_started and m_startTick feed the login timeout that restartIfNeeded checks.
 */
#include "monitor/service/channels/ChannelProcess.h"

#include "channel/skypeclient/SkypeMainWindows.h"
#include "channel/skypeclient/SkypeUserProfile.h"
#include "common/ErrorLog.h"
#include "common/FileLogger.h"
#include "common/SyncStop.h"
#include "monitor/service/accounts/AccountValues.h"
#include "monitor/service/presentation/CurrentUserProfile.h"
#include "monitor/service/channels/IChannelOwner.h"
#include "monitor/service/presentation/IDesktopOpener.h"
#include "monitor/service/presentation/IMessageBoxes.h"
#include "monitor/service/manager/IRunLoopClock.h"
#include "monitor/service/presentation/PrivateCopy.h"
#include "monitor/service/channels/SharedProcessListing.h"
#include "monitor/service/accounts/SkypeComputerAccounts.h"
#include "monitor/service/manager/TolvaneMgr.h"
#include "monitor/service/channels/TolvaneObj.h"
#include "platform/AccountProcess.h"
#include "platform/ProcessHandle.h"
#include "platform/ProcessPlacement.h"
#include "platform/ProcessTable.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>

namespace monitor {
namespace {

// How long a launched process is given to start up before it is looked for under the account.
constexpr std::chrono::milliseconds kStartUpWait{50000};
// A created process that is not found under the account is tried this many times in all: the run loop
// sees its stop event only between channels, so a start must not retry for ever.
constexpr int kCreateAttempts = 3;
constexpr std::uint32_t kRetryPauseMs = 500;
// A graceful stop polls 150 times, 200 ms apart; the first check does not sleep, so about 149 ×
// 200 ms = 29.8 s pass before force is used.
constexpr int kStopChecks = 150;
constexpr std::uint32_t kStopCheckMs = 200;
// The pause after a graceful stop before the stop is reported.
constexpr std::uint32_t kStoppedPauseMs = 3000;
constexpr std::uint32_t kRestartConfirmWaitMs = 2000;
// Read limits: 1 MiB (1 << 20) for shared.xml, 64 KiB for a window entry and 256 MiB for the log
// copy.
constexpr std::size_t kSharedXmlLimit = 1u << 20;
constexpr std::size_t kWindowEntryLimit = 64u << 10;
constexpr std::size_t kLogCopyLimit = 256u << 20;

bool isImage(const platform::ProcessEntry& process, const char* image)
{
    return platform::sameImageName(process.imageName, image);
}

} // namespace

// The channel and the owner are held by reference and must outlive this object.
CChannelProcess::CChannelProcess(CTolvaneObj& channel, IChannelOwner& owner, ChannelProcessSettings settings)
    : m_channel(channel), m_owner(owner), m_settings(std::move(settings))
{
}

// The logon is released; the channel folder's text goes with it, the folder and its files stay.
CChannelProcess::~CChannelProcess()
{
    releaseLogon();
}

uid_t CChannelProcess::accountUid() const
{
    // The all-ones uid stands for no known account.
    return m_account.known() ? m_account.uid() : static_cast<uid_t>(-1);
}

std::string CChannelProcess::accountName() const
{
    // Before a logon the name is built from the prefix and the channel's configured number, so
    // stop events can still be named.
    return m_account.known() ? m_account.name() : channelAccountName(m_owner.accounts().prefix(), m_channel.account);
}

void CChannelProcess::report(std::int32_t sipState, std::uint32_t skypeState)
{
    // Zero-initialised, so the fields not set here go out as zero.
    GATEMONMSG message{};
    message.sipState = sipState;
    message.skypeState = skypeState;
    // The channel's account number identifies the channel in the message, narrowed to 16 bits.
    message.channel = static_cast<std::int16_t>(m_channel.account);
    m_owner.onStateMessage(message);
}

bool CChannelProcess::logon(bool created)
{
    const int number = m_channel.account;
    const std::string& authUser = m_channel.authUser;
    // Disabled first, so that a failure at any later step leaves the channel unable to start
    // (mayStart is false).
    m_channel.setDisabled(true);
    m_skypePid = 0;
    // The number is held as taken even when the mark below fails; releaseLogon sets it back to -1.
    m_accountTaken = number;
    CSkypeComputerAccounts& accounts = m_owner.accounts();
    // mark fails only when the number is not among the enumerated accounts.
    if (!accounts.mark(number, true)) {
        logger()->log(CFileLogger::error, "Cannot take computer account [%d] for channel [%s], channel will be disabled!",
                      number, authUser.c_str());
        m_channel.setLogonFailed(true);
        return false;
    }
    m_channel.setLogonFailed(false);
    const auto result = m_account.logOn(channelAccountName(accounts.prefix(), number), accounts.password(), number,
                                        authUser);
    // Only a refused logon sets the logon-failed flag; any other result but done leaves the flag
    // clear and the channel disabled.
    if (result == CChannelAccount::LogonResult::refused)
        m_channel.setLogonFailed(true);
    if (result != CChannelAccount::LogonResult::done)
        return false;

    // The configured Skype user is read before the channel is enabled, because in service mode
    // mayStart needs it.
    readSkypeUser();
    m_channel.setDisabled(false);
    if (created) {
        logger()->log(CFileLogger::info, "Computer account [%d] for channel [%s] successfully created", number,
                      authUser.c_str());
        IMessageBoxes* boxes = m_owner.messageBoxes();
        // The success box is shown only to an administrator in the window form, and never in
        // service mode.
        if (boxes && !m_owner.serviceMode() && m_owner.isAdministrator())
            boxes->show(nullptr, "Skype\u2122 port successfully created!", IMessageBoxes::Icon::information,
                        IMessageBoxes::Buttons::ok);
    } else {
        logger()->log(CFileLogger::info, "Computer account [%d] for channel [%s] successfully loaded", number,
                      authUser.c_str());
    }
    return true;
}

void CChannelProcess::releaseLogon()
{
    // The account number's in-use mark is left as it is; only deleteChannel clears it.
    m_account.release();
    m_accountTaken = -1;
    m_started = false;
    m_startTick = 0;
    m_channel.setLoggedIn(false);
}

bool CChannelProcess::readSkypeUser()
{
    // Returns false without touching the configured user when the account or its Skype folder is
    // unknown, the read fails, or no default user parses.
    if (!m_account.known() || m_account.skypeFolder().empty())
        return false;
    // Read as the account: the file lies in a folder the account controls.
    std::string text;
    if (platform::readFileAsAccount(m_account.credentials(), m_account.skypeFolder() + "shared.xml", kSharedXmlLimit,
                                    text) != 0)
        return false;
    std::string user;
    if (!CSkypeUserProfile::parseDefaultUser(std::move(text), &user))
        return false;
    m_channel.setConfiguredSkypeUser(user);
    return true;
}

std::optional<skype::SkypeWindow> CChannelProcess::findSkypeWindow()
{
    // Only the main window of the client pid found by the last status check counts; with no
    // account or a pid of 0 there is none.
    if (!m_account.known() || m_skypePid <= 0)
        return std::nullopt;
    for (auto& window : listSkypeWindows(m_account.skypeFolder())) {
        if (window.pid == m_skypePid && isSkypeMainWindow(window))
            return window;
    }
    return std::nullopt;
}

std::string CChannelProcess::skypeFolder() const
{
    return m_account.known() ? m_account.skypeFolder() : std::string();
}

// Read and written as the account: the entry lies in a folder the account controls, where the window's
// own rights must not follow the account's links.
bool CChannelProcess::placeSkypeWindow(const skype::SkypeWindow& window, int left, int top)
{
    if (!m_account.known() || window.entry.empty())
        return false;
    std::string text;
    if (platform::readFileAsAccount(m_account.credentials(), window.entry, kWindowEntryLimit, text) != 0)
        return false;
    skype::SkypeWindow current;
    // The same client still runs: a pid reused since it was found is not taken for it.
    if (!skype::parseWindowEntry(text, current) || current.pid != window.pid ||
        current.startTime != window.startTime || skype::processStartTime(current.pid) != current.startTime)
        return false;
    // The window is moved in the freshly read copy, so the other fields written back are the
    // current ones.
    skype::placeWindowAt(current, left, top);
    // Replaced as the account, with owner-only rights.
    return platform::replaceFileAsAccount(m_account.credentials(), window.entry, skype::windowEntryText(current),
                                          0600) == 0;
}

// The log lies in folders only the account enters, and the account controls it: it is read as the account and
// a private copy is opened, by the desktop user under sudo or pkexec, never by root where it lies.
bool CChannelProcess::openLog()
{
    if (!m_account.known() || m_account.channelFolder().empty() || !m_settings.desktopOpener)
        return false;
    const std::string path = m_account.channelFolder() + "/VelmarTolvane.log";
    std::string text;
    if (const int failure = platform::readFileAsAccount(m_account.credentials(), path, kLogCopyLimit, text)) {
        // A missing log stays quiet; any other read failure is logged with its errno.
        if (failure != ENOENT)
            cmnErrorLog(("Cannot read channel log " + path).c_str(), failure);
        return false;
    }
    std::string error;
    const std::string copy = writePrivateCopy("VelmarTolvane.log", text, &error);
    if (copy.empty()) {
        logger()->log(CFileLogger::error, "%s", error.c_str());
        return false;
    }
    loadCurrentUserProfile();
    return m_settings.desktopOpener->open(copy);
}

bool CChannelProcess::createAccount(void* ownerWindow, bool* userPassProblem)
{
    // Never in service mode. The channel's own number is requested when positive, and -1 lets any
    // free account do.
    if (m_owner.serviceMode())
        return false;
    CSkypeComputerAccounts& accounts = m_owner.accounts();
    int number = 0;
    std::string password;
    bool created = false;
    bool problem = false;
    const bool made =
        accounts.create(ownerWindow, &number, &password, &created, m_channel.account <= 0 ? -1 : m_channel.account, &problem);
    // The problem flag is passed out even when creation fails.
    if (userPassProblem)
        *userPassProblem = problem;
    if (!made)
        return false;
    // The channel takes the number it got before logon, and `created` tells logon whether to
    // announce a new account.
    m_channel.account = number;
    return logon(created);
}

bool CChannelProcess::deleteChannel(void* ownerWindow)
{
    IMessageBoxes* boxes = m_owner.messageBoxes();
    if (m_owner.serviceMode() || !boxes)
        return false;
    if (boxes->show(ownerWindow, "Do you really want to delete this channel?", IMessageBoxes::Icon::warning,
                    IMessageBoxes::Buttons::yesNo) != IMessageBoxes::Answer::yes)
        return false;
    logger()->log(CFileLogger::warning, "User choosed to delete channel [%s]", m_channel.authUser.c_str());
    // On yes the host and the client are ended, then the number is freed for reuse; the logon
    // itself is not released here.
    forceStop(false);
    m_owner.accounts().mark(m_channel.account, false);
    return true;
}

ChannelProcessStatus CChannelProcess::getProcessStatus()
{
    // Nothing is reported running, and m_skypePid is kept, when there is no account or the listing
    // fails.
    ChannelProcessStatus status;
    if (!m_account.known())
        return status;
    // Ended children of this program are reaped before the listing is read.
    platform::reapEndedChildren();
    std::vector<platform::ProcessEntry> processes;
    if (!CSharedProcessListing::processesOf(m_account.uid(), processes)) {
        logger()->log(CFileLogger::error, "Cannot get channel status - cannot enumerate running processes!");
        return status;
    }
    const bool service = m_owner.serviceMode();
    pid_t skype = 0;
    for (const auto& process : processes) {
        if (isImage(process, kSkypeUpdaterImage) || isImage(process, kSkypeSetupImage)) {
            // Skype's own updater and setup are not for a channel's account: the service ends them.
            if (service && platform::terminateProcessOf(process.pid, m_account.uid(), process.imageName))
                CSharedProcessListing::renew();
        } else if (!status.skypeRunning && isImage(process, kSkypeImage)) {
            status.skypeRunning = true;
            skype = process.pid;
        } else if (!status.hostRunning && isImage(process, kHostImage)) {
            status.hostRunning = true;
        }
    }
    // The first client found, or 0 when none runs.
    m_skypePid = skype;
    return status;
}

bool CChannelProcess::runsUnderChannel(pid_t pid)
{
    // Confirms that a just-launched pid belongs to the account; false without an account or for a
    // pid <= 0.
    if (!m_account.known() || pid <= 0)
        return false;
    // Just started: what a shared listing holds is older than it.
    CSharedProcessListing::renew();
    std::vector<platform::ProcessEntry> processes;
    if (!CSharedProcessListing::processesOf(m_account.uid(), processes)) {
        logger()->log(CFileLogger::error, "Cannot check if properly started - cannot enumerate running processes!");
        return false;
    }
    for (const auto& process : processes) {
        if (process.pid == pid)
            return true;
    }
    return false;
}

int CChannelProcess::statusWaitFactor()
{
    if (!mayStart())
        return 0;
    const ChannelProcessStatus status = getProcessStatus();
    // A weight for the caller: 7 when the client is missing, 1 when only the host is, and 0 when
    // both run or the channel may not start.
    return !status.skypeRunning ? 7 : !status.hostRunning ? 1 : 0;
}

bool CChannelProcess::mayStart() const
{
    // In service mode a channel starts only once its configured Skype user is known.
    return !m_channel.disabled() && (!m_owner.serviceMode() || !m_channel.configuredSkypeUser().empty());
}

bool CChannelProcess::loginTimedOut()
{
    if (m_channel.disabled() || !m_started || m_channel.loggedIn())
        return false;
    if (!m_owner.channelStateHeard()) {
        // The wait for the login starts again once the channel can be heard.
        m_startTick = m_owner.clock().monotonicMs();
        return false;
    }
    const int timeout = m_owner.loginTimeoutSeconds();
    // Example: with a 60 s timeout and a start at 10 000 ms, at 69 999 ms 59 999 < 60 000 holds
    // and there is no timeout yet; at 70 000 ms it has timed out.
    if (m_owner.clock().monotonicMs() - m_startTick < static_cast<std::uint64_t>(timeout) * 1000)
        return false;
    logger()->log(CFileLogger::warning,
                  "No logged in Skype user for channel [%s], [%d] sec timeout expired, channel will be restarted",
                  m_channel.authUser.c_str(), timeout);
    return true;
}

int CChannelProcess::restartIfNeeded(int startIndex)
{
    // The factor is taken before any stop or start, so it reflects the state found on this round.
    const int factor = statusWaitFactor();
    if (loginTimedOut())
        stopGracefully();
    // After a timed-out login is stopped, start brings back whatever is not running and waits up
    // to 2 s for the client's confirmation; a running channel returns at once.
    start(startIndex, kRestartConfirmWaitMs);
    return factor;
}

pid_t CChannelProcess::startChecked(const std::vector<std::string>& argv, bool host)
{
    // Launches as the account, in its channel folder and with its environment, waits up to 50 s
    // for start-up, and returns the pid once it is seen under the account. It makes 3 attempts and
    // returns 0 after a failed launch or the last attempt.
    for (int attempt = 1;; ++attempt) {
        platform::ProcessLaunch launch;
        launch.account = m_account.credentials();
        launch.argv = argv;
        launch.environment = m_account.environment();
        launch.folder = m_account.channelFolder();
        platform::LaunchedProcess launched = platform::launchAsAccount(launch);
        // A launch that gives no pid is not retried.
        if (launched.pid <= 0)
            return 0;
        platform::waitUntilStartedUp(launched, kStartUpWait);
        // In service mode the process runs at idle priority.
        if (m_owner.serviceMode())
            platform::setIdlePriority(launched.pid);
        if (runsUnderChannel(launched.pid))
            return launched.pid;
        // Ended already, or not the account's: this program's own child, so its pid is still its own.
        platform::endChild(launched.pid);
        if (attempt == kCreateAttempts)
            return 0;
        logger()->log(CFileLogger::warning, host ? " - Failed to properly start channel [%s], retrying"
                        : " - Failed to properly start Skype client on channel [%s], retrying", m_channel.authUser.c_str());
        m_owner.clock().sleep(kRetryPauseMs);
        if (host)
            m_channel.confirmationEvent().reset();
    }
}

void CChannelProcess::placeOnProcessor(pid_t pid, const std::vector<int>& processors, int startIndex, bool host)
{
    // The list must not be empty, since its size is a divisor.
    const int entries = static_cast<int>(processors.size());
    // The index wraps even when negative: with 4 entries, startIndex 5 gives 1 and -1 gives 3. The
    // logged CPU_n is the list entry, not the processor number.
    const int entry = (startIndex % entries + entries) % entries;
    const bool bound = platform::bindProcessToCpu(pid, processors[static_cast<size_t>(entry)]);
    if (host && bound)
        logger()->log(CFileLogger::info, "Channel is running on CPU_%d", entry);
    else if (host)
        logger()->log(CFileLogger::info, "Channel is running on default CPU");
    else if (bound)
        logger()->log(CFileLogger::info, "Skype client running on CPU_%d", entry);
    else
        logger()->log(CFileLogger::info, "Skype client running on default CPU");
}

void CChannelProcess::prepareHostStart()
{
    // A channel that stopped gracefully kept its flag: without this its login would never time out again.
    m_channel.setLoggedIn(false);
    // The host waits on both stop events and, running as the channel's account, may create neither: without
    // the all-channels event it would run no stop thread, and not see its own event either. A missing one is
    // made here and an existing one left as it is (set, it stops every channel).
    SyncStopHandle allChannels;
    cmnGetSyncStop(0, CTolvaneMgr::kAllChannelsEventName, allChannels);
    // Stop events outlive their processes: one left set would stop the new host at once.
    SyncStopHandle event;
    cmnGetChannelSyncStop(accountName(), event);
    // Reset only when this process may signal it; otherwise it is left as it is.
    if (event && event->canSignal())
        event->reset();
}

std::vector<std::string> CChannelProcess::hostArgv(bool configuration) const
{
    // The host from the bin folder with "run", plus "cfg" for configuration mode.
    std::vector<std::string> argv{m_settings.binFolder + kHostImage, "run"};
    if (configuration)
        argv.push_back("cfg");
    return argv;
}

pid_t CChannelProcess::startSkypeClient(bool minimized)
{
    logger()->log(CFileLogger::info, "Attempting to start Skype client on channel [%s]", m_channel.authUser.c_str());
    std::vector<std::string> argv{m_owner.skypePath()};
    if (minimized)
        argv.push_back("/minimized");
    // The client runs without a splash screen, as a secondary instance, and minimized when asked.
    argv.push_back("/nosplash");
    argv.push_back("/secondary");
    const pid_t pid = startChecked(argv, false);
    if (pid <= 0)
        logger()->log(CFileLogger::error, " - Failed to start Skype client on channel [%s], channel starting aborted", m_channel.authUser.c_str());
    return pid;
}

bool CChannelProcess::start(int startIndex, std::uint32_t confirmWaitMs)
{
    // Returns true when the channel already runs or has been started, and false when it may not
    // start or a process fails to start.
    if (!mayStart())
        return false;
    const std::string& authUser = m_channel.authUser;
    const std::vector<int> processors = platform::spreadProcessors();
    const bool installed = m_owner.skypeInstalled();
    const ChannelProcessStatus status = getProcessStatus();
    // Nothing to do when the host runs and either the client runs or no client is installed.
    if (status.hostRunning && (status.skypeRunning || !installed))
        return true;
    if (status.hostRunning) {
        logger()->log(CFileLogger::info, "Skype client not running for channel [%s], restarting channel", authUser.c_str());
        // A host without its client is ended and the whole channel is started anew.
        forceStop(true);
        logger()->log(CFileLogger::info, "Channel [%s] is ready to restart", authUser.c_str());
    } else {
        logger()->log(CFileLogger::info, "Channel [%s] is not running, starting", authUser.c_str());
    }
    report(GMS_SIP_CONNECTING, GMS_INITIALIZING);

    // Without an installed client only the log line is written, and the host starts alone.
    if (!status.skypeRunning && !installed)
        logger()->log(CFileLogger::info, "Attempting to start Skype client on channel [%s]", authUser.c_str());
    if (!status.skypeRunning && installed) {
        // Minimized in service mode.
        const pid_t skype = startSkypeClient(m_owner.serviceMode());
        if (skype <= 0)
            return false;
        // The client goes on startIndex's processor and the host on the next one.
        placeOnProcessor(skype, processors, startIndex, false);
        logger()->log(CFileLogger::info, " - Skype client on channel [%s] has been started", authUser.c_str());
        m_skypePid = skype;
    }

    logger()->log(CFileLogger::info, "Attempting to start channel [%s]", authUser.c_str());
    prepareHostStart();
    const pid_t host = startChecked(hostArgv(false), true);
    if (host <= 0) {
        logger()->log(CFileLogger::error, " - Failed to start channel [%s]", authUser.c_str());
        return false;
    }
    placeOnProcessor(host, processors, startIndex + 1, true);
    if (!status.skypeRunning && installed) {
        logger()->log(CFileLogger::info, " - Channel [%s] started, waiting for Skype confirmation", authUser.c_str());
        // Only a client started here is waited for. The wait ends after confirmWaitMs whether or
        // not the confirmation came, and the event is cleared for the next start.
        m_channel.confirmationEvent().waitFor(std::chrono::milliseconds(confirmWaitMs));
        m_channel.confirmationEvent().reset();
    }
    // The wait for the confirmation took time: a shared look is older than it.
    CSharedProcessListing::renew();
    logger()->log(CFileLogger::info, " - Channel [%s] end waiting, notify connection state", authUser.c_str());
    report(GMS_SIP_CONNECTING, GMS_INITIALIZING);
    // The login timeout counts from here.
    m_startTick = m_owner.clock().monotonicMs();
    m_started = true;
    logger()->log(CFileLogger::info, " - Channel [%s] is now running", authUser.c_str());
    return true;
}

// Starts the channel in configuration mode and returns the client's process handle, which the
// caller then owns, or -1 when the client or the host fails to start.
int CChannelProcess::startConfiguration()
{
    // The window stopped the service first, which left the all-channels event set: the host would end at once.
    SyncStopHandle allChannels;
    cmnGetSyncStop(0, CTolvaneMgr::kAllChannelsEventName, allChannels);
    if (allChannels && allChannels->canSignal())
        allChannels->reset();
    ChannelProcessStatus status = getProcessStatus();
    // Anything running is ended with its client kept, and the status after the stop is used.
    if (status.hostRunning || status.skypeRunning)
        status = forceStop(true);
    report(GMS_SIP_CONNECTING, GMS_INITIALIZING);

    platform::UniqueFd client;
    pid_t started = 0;
    if (!status.skypeRunning) {
        if (!m_owner.skypeInstalled()) {
            logger()->log(CFileLogger::info, "Attempting to start Skype client on channel [%s]", m_channel.authUser.c_str());
        } else {
            started = startSkypeClient(false);
            if (started <= 0)
                return -1;
            m_skypePid = started;
            // Opened with the account's uid and the client's image name.
            client = platform::openProcessOf(started, m_account.uid(), kSkypeImage);
        }
    } else {
        // The dialog stops the channel when this client ends: it needs the handle of a client that ran before
        // too, or the channel would stay in configuration mode.
        client = platform::openProcessOf(m_skypePid, m_account.uid(), kSkypeImage);
    }

    logger()->log(CFileLogger::info, "Attempting to start channel [%s]", m_channel.authUser.c_str());
    prepareHostStart();
    if (startChecked(hostArgv(true), true) <= 0) {
        logger()->log(CFileLogger::error, " - Failed to start channel [%s]", m_channel.authUser.c_str());
        // A client started for a channel that does not run would be left for no one.
        if (started > 0)
            platform::terminateProcessOf(started, m_account.uid(), kSkypeImage);
        return -1;
    }
    // Without an installed client no handle is opened, and client is released empty.
    return client.release();
}

void CChannelProcess::stopGracefully()
{
    const std::string& authUser = m_channel.authUser;
    logger()->log(CFileLogger::info, "Attempting to stop channel [%s]", authUser.c_str());
    SyncStopHandle event;
    cmnGetChannelSyncStop(accountName(), event);
    // Falls back to force when the event cannot be had or signalled by this process.
    if (!event || !event->canSignal()) {
        logger()->log(CFileLogger::error, " - failed to acquire local stop syncronization object");
        logger()->log(CFileLogger::warning, " - channel failed to be stopped gracefully, stopping by force");
        forceStop(false);
    } else {
        IRunLoopClock& clock = m_owner.clock();
        event->set();
        const std::uint64_t setAt = clock.monotonicMs();
        bool stopped = false;
        // Stops polling as soon as neither the host nor the client runs, or after 150 checks.
        for (int check = 0; check < kStopChecks && !stopped; ++check) {
            if (check > 0)
                clock.sleep(kStopCheckMs);
            CSharedProcessListing::renew();
            const ChannelProcessStatus status = getProcessStatus();
            stopped = !status.hostRunning && !status.skypeRunning;
        }
        // Reset before anything else, since a stop event left set would stop the next host at
        // once.
        event->reset();
        event.reset();
        if (stopped) {
            logger()->log(CFileLogger::info, " - channel stopped in %d msec",
                          static_cast<int>(clock.monotonicMs() - setAt));
            clock.sleep(kStoppedPauseMs);
            // Reported only after a stop in time; the forced path reports a stop for each process
            // it ends.
            report(GMS_CHANNEL_STOPPED, GMS_ATTACH_LOST);
        } else {
            logger()->log(CFileLogger::warning, " - channel failed to be stopped gracefully, stopping by force");
            forceStop(false);
        }
    }
    CSharedProcessListing::renew();
    logger()->log(CFileLogger::warning, " - channel stopped");
}

ChannelProcessStatus CChannelProcess::forceStop(bool keepSkype)
{
    const std::string& authUser = m_channel.authUser;
    logger()->log(CFileLogger::info, "Attempting to stop channel [%s]", authUser.c_str());
    bool terminated = false;
    std::vector<platform::ProcessEntry> processes;
    if (!m_account.known()) {
        logger()->log(CFileLogger::info, " - channel not active");
    } else if (!CSharedProcessListing::processesOf(m_account.uid(), processes)) {
        logger()->log(CFileLogger::error, "Cannot stop channel - cannot enumerate running processes!");
    } else {
        for (const auto& process : processes) {
            const bool ends = isImage(process, kHostImage) ||
                              (!keepSkype && (isImage(process, kSkypeImage) || isImage(process, kSkypeUpdaterImage)));
            // The listing is renewed after any process is ended, so the status read below does not
            // still show it.
            if (ends && platform::terminateProcessOf(process.pid, m_account.uid(), process.imageName)) {
                terminated = true;
                report(GMS_CHANNEL_STOPPED, GMS_ATTACH_LOST);
            }
        }
        if (terminated)
            CSharedProcessListing::renew();
        // With a known account and a readable listing the run state is cleared even when nothing
        // was ended, so the next start counts its login afresh.
        m_channel.detachStateListener();
        m_started = false;
        m_startTick = 0;
        m_channel.setLoggedIn(false);
    }
    const ChannelProcessStatus status = getProcessStatus();
    logger()->log(CFileLogger::info, terminated ? " - channel [%s] is now stopped" : " - channel [%s] already stopped", authUser.c_str());
    return status;
}

} // namespace monitor
