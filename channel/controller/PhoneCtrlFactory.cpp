/*
 * Turns a gateway configuration into the channel's engine settings and starts and stops the RTP
 * and SIP engines around them. configure stops the engines and the controller's PBX checker, lets
 * fillSettings resolve the addresses and copy the fields, then restarts the checker and calls
 * startEngines. startEngines gives the settings to the call factory as its globals and starts
 * media before SIP. The two started flags are the only record of what stopEngines must stop.
 */
#include "channel/controller/PhoneCtrlFactory.h"

#include "channel/config/GatewayINI.h"
#include "channel/controller/PhoneCtrl.h"
#include "channel/config/RtpPortRange.h"
#include "channel/config/ChannelRunSettings.h"
#include "common/FileLogger.h"
#include "common/HostResolve.h"
#include "common/NetInterfaces.h"
#include "common/PortCheck.h"
#include "engine/media/MediaEngine.h"
#include "engine/api/IBizCallFactory.h"
#include "engine/sip/SIPEngine.h"
#include "platform/Wtoi.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <vector>

namespace {

// A configured local SIP port must be above this value; 1024 itself or anything lower becomes 0 in
// fillSettings.
constexpr int kLowestLocalSipPort = 1024;

// Splits a semicolon-separated list in order: "PCMU;PCMA" gives PCMU and PCMA, "PCMU;;G729" stops
// after PCMU, and an empty string gives nothing.
std::vector<std::string> splitCodecs(const std::string& list)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = list.find(';', start);
        std::string name = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The list ends at the first empty name.
        if (name.empty())
            break;
        names.push_back(std::move(name));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return names;
}

} // namespace

std::string selectNetworkCard(const std::string& localNetwork)
{
    // The first call, with no buffer, asks for the interface count and the second fills the
    // vector; a negative result from either counts as no interfaces.
    const int count = cmnGetNetInterfaces(nullptr, 0);
    std::vector<std::uint32_t> addresses(static_cast<std::size_t>(count > 0 ? count : 0));
    const int filled = addresses.empty() ? 0 : cmnGetNetInterfaces(addresses.data(), count);
    addresses.resize(static_cast<std::size_t>(filled > 0 ? filled : 0));

    std::string resolved;
    cmnResolveHostByName(localNetwork.c_str(), resolved);
    in_addr wanted{};
    if (inet_pton(AF_INET, resolved.c_str(), &wanted) == 1) {
        for (std::uint32_t address : addresses) {
            if (address != wanted.s_addr)
                continue;
            logger()->log(CFileLogger::info, "Specified network card OK, set to %s", resolved.c_str());
            return resolved;
        }
    }
    logger()->log(CFileLogger::error, "Specified network card not found, defaulted to 127.0.0.1");
    return "127.0.0.1";
}

CPhoneCtrlFactory::~CPhoneCtrlFactory()
{
    stopEngines();
    m_settings = MTObjects::THolder<CGlobalSettings>();
}

void CPhoneCtrlFactory::init() { m_settings = new CGlobalSettings(); }

void CPhoneCtrlFactory::fillSettings(const CGatewayINI& configuration)
{
    const CTolvaneCmnParams& common = configuration.cmnParams;
    const CTolvaneProfileParams& channel = configuration.profile;
    CGlobalSettings& s = *m_settings;

    std::string pbxAddress;
    cmnResolveHostByName(common.pbxAddress.c_str(), pbxAddress);
    const std::string localAddress = selectNetworkCard(common.localNetwork);
    // Example: 5070 stays 5070, while 1024 or 80 becomes 0; the port check below then runs with
    // that value.
    const int localSipPort = channel.localPort > kLowestLocalSipPort ? channel.localPort : 0;
    // Only logged: the SIP engine's own start says whether the port can really be used.
    cmnCheckPortIsFree(localAddress.c_str(), localSipPort);

    s.traceOn = !common.traceLog.empty();
    s.localSipPort = localSipPort;
    s.pbxPort = platform::wtoi(common.pbxPort);
    s.monitorPort = common.monitorPort;
    s.servicePort = common.servicePort;
    s.masterPort = common.masterPort;
    s.skypeQueueBehavior = common.skypeQueueBehavior;
    // With masterChannel at -1 no channel is master, not even one whose account is also -1.
    s.isMaster = channel.account == common.masterChannel && common.masterChannel != -1;
    s.pbxAddress = pbxAddress;
    s.user = channel.authUser;
    s.authId = channel.authId;
    s.password = channel.authPass;
    s.fromPrefix = channel.fromPrefix;
    s.certificate = common.certificate;
    s.localAddress = localAddress;
    s.sipTransport = common.sipTransport;
    s.rtpMode = common.rtpMode;
    s.registrationTime = common.registrationTime;
    s.registrationRetry = common.registrationRetry;
    s.codecs = splitCodecs(common.codecs);

    const RtpPortRange range = fixRtpPortRange(common.rtpFirstPort.c_str(), common.rtpLastPort.c_str());
    s.rtpFirstPort = range.first;
    s.rtpLastPort = range.last;
}

bool CPhoneCtrlFactory::configure(const CGatewayINI& configuration, CPhoneCtrl* controller)
{
    // Fails when init has made no settings object or the object reports itself invalid.
    if (!m_settings || !m_settings->IsObjectValid())
        return false;
    stopEngines();
    // No reconnect may read the settings while they change.
    if (controller)
        controller->stopPBXChecker();
    fillSettings(configuration);
    if (controller)
        controller->startPBXChecker();
    return startEngines();
}

bool CPhoneCtrlFactory::startEngines()
{
    stopEngines();
    // The engines' files land in the channel's "Logs" folder when it exists.
    const std::string logs = m_run.dataPath() + "/Logs";
    (void)!::chdir(logs.c_str());
    // The same settings object becomes the call factory's globals before either engine starts.
    GetBizCallFactory()->SetGlobals(MTObjects::THolder<IGlobals>(m_settings));

    try {
        m_mediaStarted = StartMediaEngine();
    } catch (...) {
        logger()->log(CFileLogger::error, "RTP initialization crashed");
        // Whatever part of it runs is stopped later like a started engine.
        m_mediaStarted = true;
        stopEngines();
        return false;
    }
    if (!m_mediaStarted) {
        logger()->log(CFileLogger::error, "Failed to initialize RTP engine");
        stopEngines();
        return false;
    }
    logger()->log(CFileLogger::info, "RTP engine started OK");
    try {
        m_sipStarted = StartSIPEngine(m_settings->traceOn);
    } catch (...) {
        // A SIP start that throws counts as not started, so the stop below ends only the media
        // engine.
        logger()->log(CFileLogger::error, "SIP engine crashed, most probably port is in use");
        m_sipStarted = false;
    }
    if (m_sipStarted) {
        logger()->log(CFileLogger::info, "SIP engine started OK");
        return true;
    }
    logger()->log(CFileLogger::error, "Failed to initialize SIP engine");
    stopEngines();
    return false;
}

void CPhoneCtrlFactory::stopEngines()
{
    // Each stop depends on its own flag and both flags are cleared afterwards, so a second call
    // stops nothing.
    if (m_mediaStarted)
        StopMediaEngine();
    m_mediaStarted = false;
    if (m_sipStarted)
        StopSIPEngine();
    m_sipStarted = false;
}
