#include "channel/pbx/PhoneLineListener.h"

#include "channel/pbx/IPbxListenerOwner.h"
#include "channel/audio/SoundBridges.h"
#include "common/FileLogger.h"
#include "common/HostResolve.h"
#include "common/SipNameAddress.h"
#include "engine/api/IBizCallFactory.h"
#include "platform/TextCodec.h"

#include <chrono>
#include <thread>

using MTObjects::THolder;

namespace {

constexpr int kDefaultPbxPort = 5060;
constexpr int kUnregisterChecks = 100;
constexpr int kReleaseChecks = 30;
constexpr auto kCheckPause = std::chrono::milliseconds(100);
// Lets the registration get under way before the caller goes on.
constexpr auto kRegisterPause = std::chrono::milliseconds(500);
// A Skype display name longer than this is cut (on a character boundary) before it enters a From header:
// it keeps the INVITE within one datagram.
constexpr std::size_t kMaxCallerDisplayName = 256;

} // namespace

LineParams makeLineParams(const PbxConnection& record, const CGlobalSettings& settings,
                          const std::list<std::string>& codecs)
{
    LineParams p;
    p.displayName = CPhoneLineListener::kDisplayName;
    p.userAgent = CPhoneLineListener::kUserAgent;
    p.user = record.user;
    std::string host;
    cmnResolveHostByName(record.pbxAddress.c_str(), host);
    int port = record.pbxPort != 0 ? record.pbxPort : kDefaultPbxPort;
    if (settings.sipTransport == kSipTransportTls)
        port += 1;
    p.proxy = host + ":" + std::to_string(port);
    p.domain = p.proxy;
    p.stunServer.clear();
    p.skipPublicAddressCheck = true;
    p.transport = settings.sipTransport;
    p.registrationTime = settings.registrationTime * 60;
    p.registrationRetryTime = settings.registrationRetry * 60;
    p.authPassword = record.password;
    p.authId = record.authId;
    p.dtmfModes = 7;
    p.telephoneEventPayload = 101;
    p.codecs = codecs;
    switch (settings.rtpMode) {
    case 1:
        p.srtpSuites = {1, 2};
        p.srtpMode = 15;
        break;
    case 2:
        p.srtpSuites = {1, 2};
        p.srtpMode = 5;
        break;
    default:
        p.srtpSuites.clear();
        p.srtpMode = 10;
        break;
    }
    return p;
}

CPhoneLineListener::CPhoneLineListener() : m_contentFactory(new ContentHandlerFactoryImpl()) {}

void CPhoneLineListener::setSettings(const THolder<CGlobalSettings>& settings)
{
    CCritLock lock(m_lock);
    m_settings = settings;
}

LineParams CPhoneLineListener::params() const
{
    CCritLock lock(m_lock);
    return m_params;
}

THolder<ILine> CPhoneLineListener::line() const
{
    CCritLock lock(m_lock);
    return m_line;
}

bool CPhoneLineListener::isOwnLine(const THolder<ILine>& line) const
{
    CCritLock lock(m_lock);
    return line && line.Get() == m_line.Get();
}

void CPhoneLineListener::createLine(const PbxConnection& record, const std::list<std::string>& codecs)
{
    // Nothing the engine reports while the line is built counts as a failure of its own.
    m_status.setFailureReported(true);
    if (!line().IsNullOrInvalid())
        unregisterLine();

    THolder<ILine> created;
    GetBizCallFactory()->CreateLine(&created, THolder<ILineListener>(), THolder<ICallListener>());
    if (created.IsNullOrInvalid()) {
        logger()->log(CFileLogger::error, "Failed to create a line listener for PBX");
        return;
    }
    created->SetContentHandlerFactory(THolder<IContentHandlerFactory>(m_contentFactory));
    m_status.setState(MyPhoneStatus::kNotRegistered);
    m_status.setFailureReported(false);

    THolder<CGlobalSettings> settings;
    {
        CCritLock lock(m_lock);
        settings = m_settings;
    }
    const LineParams params = settings ? makeLineParams(record, *settings, codecs) : LineParams();
    created->SetParams(params);
    CCritLock lock(m_lock);
    m_line = created;
    m_params = params;
}

void CPhoneLineListener::registerLine()
{
    const THolder<ILine> current = line();
    const LineParams p = params();
    try {
        logger()->log(CFileLogger::info, "Sending registration request to PBX:");
        logger()->log(CFileLogger::info, " - display name:   [%s]", p.displayName.c_str());
        logger()->log(CFileLogger::info, " - user agent:     [%s]", p.userAgent.c_str());
        logger()->log(CFileLogger::info, " - user:           [%s]", p.user.c_str());
        // The authentication ID is kept sealed like the password, so the log only says whether there is one.
        logger()->log(CFileLogger::info, " - auth.ID:        [%s]", p.authId.empty() ? "" : "(set)");
        logger()->log(CFileLogger::info, " - domain:         [%s]", p.domain.c_str());
        logger()->log(CFileLogger::info, " - proxy:          [%s]", p.proxy.c_str());
        logger()->log(CFileLogger::info, " - transport:      [%d]", p.transport);
        if (current.IsNullOrInvalid())
            return;
        current->Register();
        std::this_thread::sleep_for(kRegisterPause);
    } catch (...) {
        logger()->log(CFileLogger::error,
                      "Exception: PBX registration thrown an exception and failed, local SIP port is in use!");
    }
}

bool CPhoneLineListener::unregisterAndWait(const THolder<ILine>& line, int checks, bool logged)
{
    if (!line->IsRegistered()) {
        // Its registration may still be under way (a look-up, a retry): a line let go of would otherwise
        // register by itself once the PBX answers, and keep a binding there that nobody ends.
        line->Unregister();
        return false;
    }
    if (logged)
        logger()->log(CFileLogger::info, "Sending unregistration request to PBX");
    line->Unregister();
    for (int i = 0; i < checks && line->IsRegistered(); ++i)
        std::this_thread::sleep_for(kCheckPause);
    return true;
}

void CPhoneLineListener::unregisterLine()
{
    const THolder<ILine> current = line();
    if (current.IsNullOrInvalid())
        return;
    logger()->log(CFileLogger::info, "Unregistering gateway");
    // The wait runs without the lock: the answer comes on the dialog thread, whose events look at the line.
    if (unregisterAndWait(current, kUnregisterChecks, true))
        logger()->log(CFileLogger::info, "Gateway is now unregistered");
    CCritLock lock(m_lock);
    if (m_line.Get() == current.Get())
        m_line = THolder<ILine>();
}

void CPhoneLineListener::releaseLine()
{
    const THolder<ILine> current = line();
    if (!current.IsNullOrInvalid())
        unregisterAndWait(current, kReleaseChecks, false);
    GetBizCallFactory()->SetDefaultLineListener(THolder<ILineListener>());
    CCritLock lock(m_lock);
    m_line = THolder<ILine>();
}

THolder<ICall> CPhoneLineListener::makeCall(const std::string& callerUser, const std::string& callerDisplayName,
                                            const std::string& destination)
{
    if (!m_status.IsRegistered()) {
        logger()->log(CFileLogger::warning, "Making PBX call atempt failed, line not connected");
        return {};
    }
    std::string prefix;
    THolder<ILine> current;
    std::string proxy;
    {
        CCritLock lock(m_lock);
        if (m_settings)
            prefix = m_settings->fromPrefix;
        current = m_line;
        proxy = m_params.proxy;
    }
    if (!prefix.empty())
        logger()->log(CFileLogger::info, "Prefix [%s] has been set to be appended to inbound From field",
                      prefix.c_str());
    // Skype names are outside text: quoted and escaped so that they stay inside the From header.
    const std::string display =
        callerDisplayName.substr(0, platform::utf8PrefixLength(callerDisplayName, kMaxCallerDisplayName));
    const std::string from = sipNameAddress(display, prefix + callerUser, proxy);
    std::string to = destination;
    resolveSipAddressHost(to);

    THolder<ICall> call;
    if (!current.IsNullOrInvalid())
        current->MakeCall(&call, from.c_str(), to.c_str(), THolder<ICallListener>());
    if (!call.IsNullOrInvalid()) {
        logger()->log(CFileLogger::info, "Making PBX call from [%s] to [%s] succeeded", callerUser.c_str(),
                      destination.c_str());
        return call;
    }
    logger()->log(CFileLogger::warning, "Making PBX call from [%s] to [%s] failed", callerUser.c_str(),
                  destination.c_str());
    return {};
}

void CPhoneLineListener::lineStateChange(bool registered)
{
    m_owner.with([&](IPbxListenerOwner& owner) { owner.onLineStateChange(registered); });
}

void CPhoneLineListener::OnRegistered(THolder<ILine> line)
{
    if (!isOwnLine(line))
        return;
    if (m_status.GetState() != MyPhoneStatus::kRegistered)
        logger()->log(CFileLogger::info, "Registration to PBX succeeded");
    m_status.setFailureReported(false);
    m_status.setState(MyPhoneStatus::kRegistered);
    lineStateChange(true);
}

void CPhoneLineListener::OnRegistrationFailed(THolder<ILine> line, int sipCode)
{
    // One report per failure period: further failures stay silent until the next success.
    if (!isOwnLine(line) || !m_status.claimFailureReport())
        return;
    m_status.setState(MyPhoneStatus::kNotRegistered);
    m_status.SetErrorCode(sipCode);
    if (sipCode != 0)
        logger()->log(CFileLogger::error, "Channel cannot register to PBX, SIP error code %d", sipCode);
    lineStateChange(false);
}

void CPhoneLineListener::OnNewCall(THolder<ILine>, THolder<ICall> call)
{
    if (call.IsNullOrInvalid())
        return;
    // The audio bridges are in place before the call rings, so the Skype side can use them at once.
    attachSoundBridges(*call);
}
