/*
 * Implements the channel's Skype side. The constructor locates the client's data folder, reads the
 * expected user, builds the automation root and subscribes this object to its events; start opens
 * the state connections and launches a thread that attaches the client and then only waits for its
 * stop. Events reach Invoke on the dispatcher's thread and go to handlers that update
 * CSkypeStatus, accept the expected user and pass call status and DTMF to the call bridge.
 * shutdown undoes this in order: close the client, stop the thread, unsubscribe, release the root
 * under the profile lock, then close the reports and the master listener.
 */
#include "channel/skype/SkypeInterface.h"

#include "channel/config/ChannelRunSettings.h"
#include "channel/skypeclient/SkypeClientProgram.h"
#include "channel/skypeclient/SkypeMainWindows.h"
#include "channel/state/GateMonMsg.h"
#include "channel/skypeclient/SkypeUserProfile.h"
#include "channel/skype/TimeCheck.h"
#include "channel/state/MasterGateListener.h"
#include "common/FileLogger.h"
#include "platform/KnownFolders.h"

#include <strings.h>

#include <chrono>
#include <thread>

namespace {

using MTObjects::THolder;

// The PBX legs of bridged calls end with this code when the client's attachment is lost.
constexpr int kAttachLostSipCode = 480;
// Time the client is given to close before its windows are asked to.
constexpr auto kCloseGrace = std::chrono::milliseconds(1000);

// "AttachementStatus [4]" and the like.
std::string label(const char* event, long status) { return std::string(event) + " [" + std::to_string(status) + "]"; }

} // namespace

bool CSkypeInterface::configurationMode() const { return m_run.configurationMode(); }

CSkypeInterface::CSkypeInterface(const CChannelRunSettings& run, IChannelStateReport* report,
                                 ISkypeCallBridge* bridge, CMasterGateListener* master)
    : m_run(run), m_report(report), m_bridge(bridge), m_masterListener(master)
{
    // A folder "A" or "A/" both become "A/Skype/", and an empty one becomes "/Skype/".
    m_skypeFolder = platform::roamingAppDataFolder();
    if (m_skypeFolder.empty() || m_skypeFolder.back() != '/')
        m_skypeFolder += '/';
    m_skypeFolder += "Skype/";
    // Without a usable default user the expected user stays empty.
    CSkypeUserProfile::readDefaultUser(m_skypeFolder, &m_expectedUser);

    // Each early return below leaves m_advised at 0, which makes the Skype thread report no
    // support and shutdown skip Unadvise.
    m_root = CreateSkypeRoot(skypeClientProgram(), m_skypeFolder);
    if (!m_root) {
        logger()->log(CFileLogger::error, "Failed to initialize Skype support");
        return;
    }
    try {
        // The protocol version is kept for every later AttachClient call.
        m_protocol = m_root->GetProtocolVersion();
    } catch (const SkypeException& failure) {
        logger()->log(CFileLogger::error, "Exception: failed to get Skype protocol: %s", failure.what());
        return;
    }
    const unsigned long cookie = m_root->Advise(this);
    // A cookie of 0 means the subscription failed; m_cookie then keeps kNotAdvised.
    if (cookie == 0) {
        logger()->log(CFileLogger::error, "Failed to initialize Skype events support");
        return;
    }
    m_cookie = cookie;
    m_advised = 1;
    logger()->log(CFileLogger::info, "Skype support started");
}

CSkypeInterface::~CSkypeInterface() { shutdown(); }

bool CSkypeInterface::accepted() const
{
    CCritLock lock(m_callLock);
    return m_acceptedFlag != 0;
}

MTObjects::THolder<ISkypeRoot> CSkypeInterface::root() const
{
    // m_root is copied under m_profileLock because shutdown clears it under the same lock.
    CCritLock lock(m_profileLock);
    return m_root;
}

std::string CSkypeInterface::acceptedUser() const
{
    CCritLock lock(m_callLock);
    return m_acceptedUser;
}

int CSkypeInterface::start(int master, int monitorPort, int servicePort, int masterPort)
{
    // A second start while the thread runs leaves the ports, the master flag and the accepted
    // state untouched.
    if (m_skypeThread.running())
        return 0;
    logger()->log(CFileLogger::info, "Starting channel:");
    logger()->log(CFileLogger::info, " - master channel:      [%s]", master ? "yes" : "no");
    logger()->log(CFileLogger::info, " - monitor port:        [%d]", monitorPort);
    logger()->log(CFileLogger::info, " - service port:        [%d]", servicePort);
    logger()->log(CFileLogger::info, " - master port:         [%d]", masterPort);
    logger()->log(CFileLogger::info, " - expected Skype user: [%s]", m_expectedUser.c_str());
    m_master = master;
    m_status.setOwner(this);
    // The master listener comes with the master channel; the service connection only outside
    // configuration mode.
    if (m_report)
        m_report->start(monitorPort, servicePort, configurationMode());
    if (master && m_masterListener && !configurationMode())
        m_masterListener->listen(masterPort);
    {
        // Acceptance is cleared before the thread attaches, so after each start the user must pass
        // checkLoggedUser again.
        CCritLock lock(m_callLock);
        m_acceptedFlag = 0;
    }
    // wakeForStop is handed over beside the thread body; it is what notifies m_stopChanged, which
    // the thread sleeps on.
    m_skypeThread.startOrThrow([this](std::stop_token stop) { skypeThread(stop); }, [this] { wakeForStop(); });
    return 0;
}

void CSkypeInterface::waitForStop(const std::stop_token& stop)
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    // The predicate rechecks the token on every wake-up, so a spurious wake-up does not end the
    // wait.
    m_stopChanged.wait(lock, [&stop] { return stop.stop_requested(); });
}

void CSkypeInterface::wakeForStop()
{
    // Taking the lock orders the wake-up after the thread's last look at its token.
    { std::lock_guard<std::mutex> lock(m_stopMutex); }
    m_stopChanged.notify_all();
}

void CSkypeInterface::skypeThread(const std::stop_token& stop)
{
    logger()->log(CFileLogger::info, "Attempting to listen for Skype events");
    // The thread's only work is the attach request; the client's events then come through the
    // dispatcher, and the thread just parks until stopped.
    if (m_root && m_advised) {
        try {
            m_root->AttachClient(m_protocol, 0);
            logger()->log(CFileLogger::info, "Skype client attached, now waiting for Skype events");
            waitForStop(stop);
            return;
        } catch (const SkypeException& failure) {
            logger()->log(CFileLogger::error, "Exception: failed to attach Skype client: %s", failure.what());
        }
    } else {
        logger()->log(CFileLogger::error, "Skype suport not available");
    }
    // Reached when support never initialised or the attach threw; the state is reported before
    // parking so the state connections see it.
    m_status.setState(GMS_NO_SKYPE_SUPPORT);
    waitForStop(stop);
}

void CSkypeInterface::Invoke(const SkypeEvent& event)
{
    // Event ids other than these five are ignored.
    switch (event.dispatchId) {
    case SkypeEvent::kAttachmentStatus:
        onAttachmentStatus(event.status);
        break;
    case SkypeEvent::kConnectionStatus:
        onConnectionStatus(event.status);
        break;
    case SkypeEvent::kUserStatus:
        onUserStatus(event.status);
        break;
    case SkypeEvent::kCallStatus:
        onCallStatus(event.call, event.status);
        break;
    case SkypeEvent::kCallDtmf:
        onDtmf(event.call, event.digit);
        break;
    default:
        break;
    }
}

void CSkypeInterface::attachAgain()
{
    // A failed reattach is only logged, so the exception does not escape into the dispatcher's
    // handler loop.
    try {
        m_root->AttachClient(m_protocol, 0);
        logger()->log(CFileLogger::info, "Skype attach succeeded");
    } catch (const SkypeException& failure) {
        logger()->log(CFileLogger::error, "Exception: Skype attach raised exception: %s", failure.what());
    }
}

void CSkypeInterface::onAttachmentStatus(long status)
{
    CTimeCheck check(label("AttachementStatus", status));
    if (!configurationMode())
        hideSkypeMainWindows(m_skypeFolder);
    // Acceptance is read once before the switch, so the reset in the lost-attachment case does not
    // change which messages this event chooses.
    const bool wasAccepted = accepted();
    switch (status) {
    case 0:
        logger()->log(CFileLogger::info, "Skype authorization request succeeded");
        // Calls that a channel process which ended without hanging up had taken or placed would stay open,
        // silent.
        if (!configurationMode() && m_bridge)
            m_bridge->endUnbridgedCalls();
        break;
    case 1:
        // Once a user is accepted, waiting and denied statuses are only logged, so they cannot
        // move the reported state away from logged in.
        if (wasAccepted) {
            logger()->log(CFileLogger::warning, "Waiting for Skype authorization ignored, already connected");
        } else {
            logger()->log(CFileLogger::info, "Waiting for Skype authorization");
            m_status.setState(GMS_PENDING_AUTHORIZATION);
        }
        break;
    case 2:
        if (wasAccepted) {
            logger()->log(CFileLogger::warning, "Skype authorization denied, ignored, already connected");
        } else {
            logger()->log(CFileLogger::error, "Skype authorization denied");
            m_status.setState(GMS_ACCESS_DENIED);
        }
        break;
    case 3:
        if (wasAccepted) {
            logger()->log(CFileLogger::warning, "Skype attachement no longer available");
            m_status.setUserStatus(0);
            m_status.setState(GMS_ATTACH_LOST);
        } else {
            logger()->log(CFileLogger::warning, "Skype not available to attach");
        }
        {
            // Losing the attachment drops the accepted user, so a later user status must match
            // again before "logged in" is reported.
            CCritLock lock(m_callLock);
            m_acceptedFlag = 0;
            m_acceptedUser.clear();
        }
        // PBX legs are ended only while the bridge holds calls, each with kAttachLostSipCode.
        if (m_bridge && m_bridge->hasCalls()) {
            logger()->log(CFileLogger::warning, "Disconnecting active PBX calls");
            m_bridge->endAllPbxCalls(kAttachLostSipCode);
        }
        break;
    case 4:
        logger()->log(CFileLogger::info, "Processing Skype attach request");
        if (!wasAccepted)
            m_status.setState(GMS_ATTACHING);
        // Reattaches at once, using the protocol version read at construction.
        attachAgain();
        break;
    default:
        break;
    }
}

void CSkypeInterface::onConnectionStatus(long status)
{
    CTimeCheck check(label("ConnectionStatus", status));
    // Connection status is only logged; it changes no channel state.
    switch (status) {
    case 0:
        logger()->log(CFileLogger::warning, "Skype connection status is OFFLINE");
        break;
    case 1:
        logger()->log(CFileLogger::info, "Skype connection status is CONNECTING");
        break;
    case 2:
        logger()->log(CFileLogger::info, "Skype connection status is PAUSING");
        break;
    case 3:
        logger()->log(CFileLogger::info, "Skype connection status is ONLINE");
        break;
    default:
        logger()->log(CFileLogger::warning, "Skype connection status is UKNOWN");
        break;
    }
}

void CSkypeInterface::onUserStatus(long status)
{
    CTimeCheck check(label("UserStatus", status));
    struct Usable {
        long status;
        std::uint32_t flags;
        int level;
        const char* text;
    };
    // Statuses in this table describe a signed-in user and go to checkLoggedUser with their flag:
    // status 2 passes GMS_FLAG_AWAY, status 0 passes no flag at all.
    static const Usable usable[] = {
        {0, 0, CFileLogger::warning, "Skype user status is OFFLINE"},
        {1, GMS_FLAG_ONLINE, CFileLogger::info, "Skype user status is ONLINE"},
        {2, GMS_FLAG_AWAY, CFileLogger::warning, "Skype user status is AWAY"},
        {4, GMS_FLAG_DND, CFileLogger::warning, "Skype user status is DO NOT DISTURB"},
        {5, GMS_FLAG_INVISIBLE, CFileLogger::warning, "Skype user status is INVISIBLE"},
    };
    for (const auto& entry : usable) {
        if (entry.status == status) {
            checkLoggedUser(entry.flags);
            logger()->log(entry.level, "%s", entry.text);
            return;
        }
    }
    // Statuses that say nothing about the user: before acceptance the channel is still initialising.
    const char* text = status == 3   ? "Skype user status is NOT AVAILABLE"
                       : status == 6 ? "Skype user status is LOGGED OUT"
                       : status == 7 ? "Skype user status is SKYPE ME"
                                     : "Skype user status is UNKNOWN";
    logger()->log(CFileLogger::warning, "%s", text);
    // Once a user is accepted, these statuses leave the reported state as it is.
    if (!accepted())
        m_status.setState(GMS_INITIALIZING);
}

void CSkypeInterface::checkLoggedUser(std::uint32_t flags)
{
    std::string current;
    bool known = false;
    // A failed lookup leaves known false, which forces a mismatch below.
    try {
        current = m_root->GetLoggedUser();
        known = true;
    } catch (const SkypeException& failure) {
        logger()->log(CFileLogger::error, "Exception: failed to get current Skype logged user: %s", failure.what());
    }
    try {
        // The profile is fetched without a lock and only stored under m_profileLock; it is
        // replaced on each usable user status, even one that then does not match, and
        // refreshBalance reads what was stored here.
        THolder<ISkypeProfile> profile = m_root->GetUserProfile();
        CCritLock lock(m_profileLock);
        m_profile = profile;
    } catch (const SkypeException& failure) {
        logger()->log(CFileLogger::error, "Exception: failed to get current Skype logged user's profile: %s",
                      failure.what());
    }
    std::string expected = m_expectedUser;
    if (configurationMode())
        expected = current; // any user will do while the account is being configured
    // A user the client could not name is never the expected one, not even when none is expected.
    const bool match = known && strcasecmp(current.c_str(), expected.c_str()) == 0;
    std::string user;
    {
        CCritLock lock(m_callLock);
        // The first matching status accepts the user under the expected spelling: expected "User1"
        // and a client reporting "USER1" compare equal, and "User1" is stored; once accepted, a
        // mismatching status returns without changing anything.
        if (!m_acceptedFlag) {
            if (!match) {
                logger()->log(CFileLogger::warning, "An early Skype user attempted to login: [%s]", current.c_str());
                return;
            }
            m_acceptedUser = expected;
            m_acceptedFlag = 1;
            logger()->log(CFileLogger::info, "Expected Skype user logged in: [%s]", m_acceptedUser.c_str());
        } else if (!match) {
            return;
        }
        // The user is copied out under the lock so that the status reports below run without
        // m_callLock held.
        user = m_acceptedUser;
    }
    // Balance and user flags are reported before the logged-in state.
    refreshBalance();
    m_status.setUserStatus(flags);
    m_status.setState(GMS_LOGGED_IN, user.c_str());
}

void CSkypeInterface::refreshBalance()
{
    THolder<ISkypeProfile> profile;
    {
        CCritLock lock(m_profileLock);
        // The profile is copied under the lock and queried outside it, so the client request does
        // not run with m_profileLock held.
        profile = m_profile;
    }
    if (!profile)
        return;
    long credit = 0;
    try {
        credit = profile->GetCredit();
    } catch (const SkypeException& failure) {
        logger()->log(CFileLogger::error, "Exception: Cannot get user balance: %s", failure.what());
        // A failed query reports a balance of 0; the long credit is narrowed to int for the
        // status.
        credit = 0;
    }
    m_status.setBalance(static_cast<int>(credit));
}

void CSkypeInterface::onCallStatus(const THolder<ISkypeCall>& call, long status)
{
    CTimeCheck check(label("CallStatus", status));
    // In configuration mode calls never reach the bridge: they are left alone when the run
    // settings allow Skype calls, otherwise hung up and logged.
    if (configurationMode()) {
        if (m_run.allowSkypeCallsInConfiguration() || !call)
            return;
        try {
            call->HangUp();
        } catch (const SkypeException& failure) {
            logger()->log(CFileLogger::error, "Exception: failed to hang up Skype call: %s", failure.what());
        }
        logger()->log(CFileLogger::warning, "Skype call rejected due to 'not allow skype calls in configuration "
                                            "mode' global preference");
        return;
    }
    if (call && m_bridge)
        m_bridge->dispatchCallStatus(call, status);
}

void CSkypeInterface::onDtmf(const THolder<ISkypeCall>& call, const std::string& digit)
{
    // DTMF follows the same rule: in configuration mode, or without a call or bridge, the digit is
    // dropped.
    if (!configurationMode() && call && m_bridge)
        m_bridge->onDtmf(call, digit);
}

void CSkypeInterface::notifyState(int kind, std::uint32_t detail, const char* text, int value)
{
    // The user named is read under m_callLock on each report, so it is empty before acceptance and
    // after a lost attachment.
    if (m_report)
        m_report->notifyState(acceptedUser(), kind, detail, text, value);
}

void CSkypeInterface::shutdown()
{
    logger()->log(CFileLogger::info, "Shutting down gateway channel");
    // The client is closed only while m_skypeThread reports running, so a shutdown before start
    // skips this block.
    if (m_skypeThread.running()) {
        THolder<ISkypeClient> client;
        try {
            client = m_root ? m_root->GetClientProgram() : THolder<ISkypeClient>();
            if (!client) {
                logger()->log(CFileLogger::error, "Skype thread - failed to get Skype client");
            } else {
                // Only this channel's own client, never another channel's.
                const pid_t own = client->GetProcessId();
                try {
                    client->CloseClient();
                    // kCloseGrace gives the client 1000 ms to close itself before the main windows
                    // still open for pid own are closed; the returned count is logged.
                    std::this_thread::sleep_for(kCloseGrace);
                    const int closed = closeSkypeMainWindows(m_skypeFolder, false, own);
                    logger()->log(CFileLogger::info, "Skype thread - Skype client closed [%d]", closed);
                } catch (const SkypeException& failure) {
                    logger()->log(CFileLogger::error, "Skype thread - exception: failed to close Skype client: %s",
                                  failure.what());
                }
            }
        } catch (const SkypeException& failure) {
            logger()->log(CFileLogger::error, "Skype thread - exception: failed to get Skype client: %s",
                          failure.what());
        }
        logger()->log(CFileLogger::info, "Skype thread - waiting for listener to close");
        // The thread is stopped before unsubscribing, and the client was closed first so that
        // events from it are no longer expected.
        m_skypeThread.stop();
        logger()->log(CFileLogger::info, "Skype thread - listener closed");
    }
    if (m_advised) {
        logger()->log(CFileLogger::info, "Skype thread - waiting for unadvise");
        // Returns once no handler runs any more, so the automation object is never released under one.
        if (m_root->Unadvise(m_cookie))
            m_advised = 0;
        m_cookie = kNotAdvised;
        logger()->log(CFileLogger::info, "Skype thread - unadvise completed");
    }
    logger()->log(CFileLogger::info, "Skype thread - closing Skype engine");
    {
        // Profile and root are released together under m_profileLock, which root() and
        // checkLoggedUser also take, so neither sees one released without the other.
        CCritLock lock(m_profileLock);
        m_profile = THolder<ISkypeProfile>();
        m_root = THolder<ISkypeRoot>();
    }
    logger()->log(CFileLogger::info, "Skype thread - closing monitor comm");
    logger()->log(CFileLogger::info, "Skype thread - closing service comm");
    // The state connections close after the automation object, so they can still carry the states
    // reported during shutdown.
    if (m_report)
        m_report->close();
    logger()->log(CFileLogger::info, "Skype thread - closing master comm");
    if (m_masterListener)
        m_masterListener->shutdown();
    logger()->log(CFileLogger::info, "Channel has been shut down");
}
