#include "channel/config/TolvaneCmnParams.h"

#include "channel/config/SupportedCodecs.h"
#include "common/AsciiText.h"
#include "common/FileLogger.h"
#include "platform/Wtoi.h"

#include <algorithm>

namespace {

constexpr int kFirstServerPort = 1025;
constexpr int kLastPort = 65535;
constexpr const char* kDefaultPbxPort = "5060";

// The port next to one already taken: one up, or one down at the top of the range.
int neighbourPort(int port)
{
    return port < kLastPort ? port + 1 : port - 1;
}

} // namespace

bool CTolvaneCmnParams::isPortNumber(const std::string& text)
{
    if (text.empty() || text.size() > 5) return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    const int value = std::stoi(text);
    return value >= 1 && value <= kLastPort;
}

bool CTolvaneCmnParams::load()
{
    std::string signature;
    readString("Signature", signature, "");
    if (!common::equalsNoCaseAscii(signature, kSignature)) {
        logger()->log(CFileLogger::error, "Missing gateway signature in configuration file");
        if (traceLog.empty()) traceLog = kDefaultTraceLog;
        return false;
    }
    std::string supportedCodecs;
    cmnGetSupportedCodecs(supportedCodecs);

    readInt("RegistrationTime", registrationTime, 10);
    registrationTime = std::clamp(registrationTime, 1, 60);
    readInt("RegistrationRetry", registrationRetry, 10);
    registrationRetry = std::min(std::clamp(registrationRetry, 1, 60), registrationTime);
    readPorts();
    readString("LocalNetwork", localNetwork, "localhost");
    readString("PBXAddress", pbxAddress, "localhost");
    readString("Codecs", codecs, supportedCodecs.c_str());
    readString("RTPFirstPort", rtpFirstPort, "22500");
    readString("RTPLastPort", rtpLastPort, "23000");
    readString("TraceLog", traceLog, kDefaultTraceLog);
    readInt("AutoStartInitDelay", autoStartInitDelay, 30);
    autoStartInitDelay = std::clamp(autoStartInitDelay, 0, 600);
    readInt("SkypeLoginTimeout", skypeLoginTimeout, 90);
    skypeLoginTimeout = std::clamp(skypeLoginTimeout, 60, 600);
    readBool("SkypeQueueBehavior", skypeQueueBehavior, false);
    readMasterChannel();
    readInt("ServerCheckInterval", serverCheckInterval, 2);
    serverCheckInterval = std::clamp(serverCheckInterval, 1, 30);
    readPbxPort();
    readBool("ClearPassDisplay", clearPassDisplay, false);
    readBool("AutoChannelData", autoChannelData, true);
    readBool("AllowCfgSkypeCalls", allowCfgSkypeCalls, true);
    readInt("SIPTransport", sipTransport, 0);
    sipTransport = std::clamp(sipTransport, 0, 2);
    readInt("RTPMode", rtpMode, 0);
    rtpMode = std::clamp(rtpMode, 0, 2);
    readString("AccountPrefix", accountPrefix, "");
    readString("Certificate", certificate, "");
    readSecret("AccountPass", accountPass);

    cmnMergeCodecs(codecs);
    return true;
}

void CTolvaneCmnParams::readPorts()
{
    readInt("MonitorPort", monitorPort, 5544);
    monitorPort = std::clamp(monitorPort, kFirstServerPort, kLastPort);
    readInt("ServicePort", servicePort, 5545);
    servicePort = std::clamp(servicePort, kFirstServerPort, kLastPort);
    if (servicePort == monitorPort) servicePort = neighbourPort(monitorPort);
    readInt("MasterPort", masterPort, 5546);
    masterPort = std::clamp(masterPort, kFirstServerPort, kLastPort);
    if (masterPort == servicePort) masterPort = neighbourPort(servicePort);
}

void CTolvaneCmnParams::readPbxPort()
{
    std::string text;
    readString("PBXPort", text, "-1");
    const int value = platform::wtoi(text);
    if (value == 0 || value == -1) {
        pbxPort = kDefaultPbxPort;
        pbxPortIsDefault = true;
    } else if (!isPortNumber(text)) {
        logger()->log(CFileLogger::error, "Invalid PBX port [%s] in configuration file, port %s used instead",
                      text.c_str(), kDefaultPbxPort);
        pbxPort = kDefaultPbxPort;
        pbxPortIsDefault = true;
    } else {
        pbxPort = text;
        pbxPortIsDefault = false;
    }
}

void CTolvaneCmnParams::readMasterChannel()
{
    std::string text;
    readString("MasterChannel", text, "");
    const int value = platform::wtoi(text);
    masterChannel = !text.empty() && value >= 1 && value <= 99 ? value : -1;
}

void CTolvaneCmnParams::logSettings() const
{
    CFileLogger* log = logger();
    log->log(CFileLogger::info, " - network card:           [%s]", localNetwork.c_str());
    log->log(CFileLogger::info, " - PBX address:            [%s]", pbxAddress.c_str());
    log->log(CFileLogger::info, " - PBX port:               [%s]", pbxPort.c_str());
    log->log(CFileLogger::info, " - RTP range:              [%s]-[%s]", rtpFirstPort.c_str(), rtpLastPort.c_str());
    log->log(CFileLogger::info, " - codecs:                 [%s]", codecs.c_str());
    log->log(CFileLogger::info, " - registration interval:  [%d] min", registrationTime);
    log->log(CFileLogger::info, " - registration retry:     [%d] min", registrationRetry);
    log->log(CFileLogger::info, " - SIP transport:          [%d]", sipTransport);
    log->log(CFileLogger::info, " - RTP mode:               [%d]", rtpMode);
    log->log(CFileLogger::info, " - monitor port:           [%d]", monitorPort);
    log->log(CFileLogger::info, " - service port:           [%d]", servicePort);
    log->log(CFileLogger::info, " - master port:            [%d]", masterPort);
    log->log(CFileLogger::info, " - master channel:         [%d]", masterChannel);
}

bool CTolvaneCmnParams::save(platform::IniFile& file, std::string& error) const
{
    const auto text = [&](const char* key, const std::string& value) { return writeString(file, key, value, error); };
    const auto number = [&](const char* key, int value) { return writeInt(file, key, value, error); };
    const auto flag = [&](const char* key, bool value) { return writeInt(file, key, value ? 1 : 0, error); };
    // "-1" keeps the file meaning the default port, whatever that default becomes.
    return text("Signature", kSignature) && text("LocalNetwork", localNetwork) && text("PBXAddress", pbxAddress) &&
           text("Codecs", codecs) && text("RTPFirstPort", rtpFirstPort) && text("RTPLastPort", rtpLastPort) &&
           text("PBXPort", pbxPortIsDefault ? std::string("-1") : pbxPort) &&
           number("RegistrationTime", registrationTime) && number("RegistrationRetry", registrationRetry) &&
           number("MonitorPort", monitorPort) && number("ServicePort", servicePort) &&
           number("MasterPort", masterPort) && number("MasterChannel", masterChannel) &&
           flag("ClearPassDisplay", clearPassDisplay) && flag("AutoChannelData", autoChannelData) &&
           flag("AllowCfgSkypeCalls", allowCfgSkypeCalls) && number("SIPTransport", sipTransport) &&
           number("RTPMode", rtpMode) && number("AutoStartInitDelay", autoStartInitDelay) &&
           number("SkypeLoginTimeout", skypeLoginTimeout) && number("ServerCheckInterval", serverCheckInterval) &&
           flag("SkypeQueueBehavior", skypeQueueBehavior) && text("AccountPrefix", accountPrefix) &&
           text("Certificate", certificate) && writeSecret(file, "AccountPass", accountPass, error) &&
           text("TraceLog", traceLog);
}

bool CTolvaneCmnParams::equals(const CTolvaneCmnParams& other) const
{
    using common::equalsNoCaseAscii;
    return equalsNoCaseAscii(pbxAddress, other.pbxAddress) && equalsNoCaseAscii(pbxPort, other.pbxPort) &&
           equalsNoCaseAscii(codecs, other.codecs) && equalsNoCaseAscii(rtpFirstPort, other.rtpFirstPort) &&
           equalsNoCaseAscii(rtpLastPort, other.rtpLastPort) && equalsNoCaseAscii(traceLog, other.traceLog) &&
           equalsNoCaseAscii(localNetwork, other.localNetwork) &&
           equalsNoCaseAscii(certificate, other.certificate) && accountPrefix == other.accountPrefix &&
           accountPass == other.accountPass && monitorPort == other.monitorPort &&
           servicePort == other.servicePort && masterPort == other.masterPort &&
           autoStartInitDelay == other.autoStartInitDelay && skypeLoginTimeout == other.skypeLoginTimeout &&
           serverCheckInterval == other.serverCheckInterval && skypeQueueBehavior == other.skypeQueueBehavior &&
           masterChannel == other.masterChannel && clearPassDisplay == other.clearPassDisplay &&
           autoChannelData == other.autoChannelData && allowCfgSkypeCalls == other.allowCfgSkypeCalls &&
           sipTransport == other.sipTransport && rtpMode == other.rtpMode &&
           registrationTime == other.registrationTime && registrationRetry == other.registrationRetry &&
           pbxPortIsDefault == other.pbxPortIsDefault;
}

void CTolvaneCmnParams::copyFrom(const CTolvaneCmnParams& other)
{
    if (&other == this) return;
    pbxAddress = other.pbxAddress;
    pbxPort = other.pbxPort;
    codecs = other.codecs;
    rtpFirstPort = other.rtpFirstPort;
    rtpLastPort = other.rtpLastPort;
    localNetwork = other.localNetwork;
    traceLog = other.traceLog;
    accountPrefix = other.accountPrefix;
    accountPass = other.accountPass;
    certificate = other.certificate;
    clearPassDisplay = other.clearPassDisplay;
    autoChannelData = other.autoChannelData;
    allowCfgSkypeCalls = other.allowCfgSkypeCalls;
    pbxPortIsDefault = other.pbxPortIsDefault;
    skypeQueueBehavior = other.skypeQueueBehavior;
    serverCheckInterval = other.serverCheckInterval;
    autoStartInitDelay = other.autoStartInitDelay;
    masterChannel = other.masterChannel;
    sipTransport = other.sipTransport;
    rtpMode = other.rtpMode;
    monitorPort = other.monitorPort;
    servicePort = other.servicePort;
    masterPort = other.masterPort;
    registrationTime = other.registrationTime;
    registrationRetry = other.registrationRetry;
    skypeLoginTimeout = other.skypeLoginTimeout;
}
