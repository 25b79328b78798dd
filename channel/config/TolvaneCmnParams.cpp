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

// Digits only, and a value a port can have.
bool isPortNumber(const std::string& text)
{
    if (text.empty() || text.size() > 5) return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    const int value = std::stoi(text);
    return value >= 1 && value <= kLastPort;
}

} // namespace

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
