/*
 * Reads, writes, compares and copies the gateway-wide settings through one key table, kKeys, which
 * the generic readIniKeys, writeIniKeys, equalIniKeys and copyIniKeys walk. Most keys need only a
 * default and a range; the helpers here handle the few that need their own reading or writing.
 * load checks the signature before reading the table. Afterwards it applies the rules that tie
 * keys together and merges the codec list with the engine's.
 */
#include "channel/config/TolvaneCmnParams.h"

#include "channel/config/IniKeyTable.h"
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
    // Example: 5544 gives 5545, and 65535 gives 65534, so the result stays a valid port.
    return port < kLastPort ? port + 1 : port - 1;
}

using Key = IniKey<CTolvaneCmnParams>;

// The missing key means the engine's codecs; a load then merges whatever is read with them.
void readCodecs(const CIniSection& section, CTolvaneCmnParams& values)
{
    std::string supportedCodecs;
    cmnGetSupportedCodecs(supportedCodecs);
    // The default is the full supported list, so a file without Codecs offers every supported
    // codec.
    section.readString("Codecs", values.codecs, supportedCodecs.c_str());
}

void readPbxPort(const CIniSection& section, CTolvaneCmnParams& values)
{
    std::string text;
    section.readString("PBXPort", text, "-1");
    const int value = platform::wtoi(text);
    // 0 and -1 both mean the default port. A text that wtoi reads as either, such as the "-1" a
    // save writes, ends here without a warning.
    if (value == 0 || value == -1) {
        values.pbxPort = kDefaultPbxPort;
        values.pbxPortIsDefault = true;
    } else if (!CTolvaneCmnParams::isPortNumber(text)) {
        logger()->log(CFileLogger::error, "Invalid PBX port [%s] in configuration file, port %s used instead",
                      text.c_str(), kDefaultPbxPort);
        values.pbxPort = kDefaultPbxPort;
        values.pbxPortIsDefault = true;
    } else {
        // The text is kept as read, not as a number, so a save writes it back unchanged.
        values.pbxPort = text;
        values.pbxPortIsDefault = false;
    }
}

// "-1" keeps the file meaning the default port, whatever that default becomes.
std::string writtenPbxPort(const CTolvaneCmnParams& values)
{
    return values.pbxPortIsDefault ? std::string("-1") : values.pbxPort;
}

// An account number 1..99; anything else, or nothing, is no master channel.
void readMasterChannel(const CIniSection& section, CTolvaneCmnParams& values)
{
    std::string text;
    section.readString("MasterChannel", text, "");
    const int value = platform::wtoi(text);
    // Example: "7" gives 7, while "0", "100" or no text give -1.
    values.masterChannel = !text.empty() && value >= 1 && value <= 99 ? value : -1;
}

using P = CTolvaneCmnParams;

// The keys of "General" in the order a save writes them.
constexpr Key kKeys[] = {
    {.name = "Signature", .kind = Key::Fixed, .textDefault = P::kSignature},
    {.name = "LocalNetwork", .kind = Key::Text, .text = &P::localNetwork, .textDefault = "localhost"},
    {.name = "PBXAddress", .kind = Key::Text, .text = &P::pbxAddress, .textDefault = "localhost"},
    {.name = "Codecs", .kind = Key::Text, .text = &P::codecs, .readAs = readCodecs},
    {.name = "RTPFirstPort", .kind = Key::Text, .text = &P::rtpFirstPort, .textDefault = "22500"},
    {.name = "RTPLastPort", .kind = Key::Text, .text = &P::rtpLastPort, .textDefault = "23000"},
    {.name = "PBXPort", .kind = Key::Text, .text = &P::pbxPort, .flag = &P::pbxPortIsDefault,
     .readAs = readPbxPort, .writtenAs = writtenPbxPort},
    {.name = "RegistrationTime", .kind = Key::Number, .number = &P::registrationTime, .numberDefault = 10, .min = 1, .max = 60},
    {.name = "RegistrationRetry", .kind = Key::Number, .number = &P::registrationRetry, .numberDefault = 10, .min = 1, .max = 60},
    {.name = "MonitorPort", .kind = Key::Number, .number = &P::monitorPort, .numberDefault = 5544,
     .min = kFirstServerPort, .max = kLastPort},
    {.name = "ServicePort", .kind = Key::Number, .number = &P::servicePort, .numberDefault = 5545,
     .min = kFirstServerPort, .max = kLastPort},
    {.name = "MasterPort", .kind = Key::Number, .number = &P::masterPort, .numberDefault = 5546,
     .min = kFirstServerPort, .max = kLastPort},
    {.name = "MasterChannel", .kind = Key::Number, .number = &P::masterChannel, .numberDefault = -1,
     .readAs = readMasterChannel},
    {.name = "ClearPassDisplay", .kind = Key::Flag, .flag = &P::clearPassDisplay, .numberDefault = 0},
    {.name = "AutoChannelData", .kind = Key::Flag, .flag = &P::autoChannelData, .numberDefault = 1},
    {.name = "AllowCfgSkypeCalls", .kind = Key::Flag, .flag = &P::allowCfgSkypeCalls, .numberDefault = 1},
    {.name = "SIPTransport", .kind = Key::Number, .number = &P::sipTransport, .numberDefault = 0, .min = 0, .max = 2},
    {.name = "RTPMode", .kind = Key::Number, .number = &P::rtpMode, .numberDefault = 0, .min = 0, .max = 2},
    {.name = "AutoStartInitDelay", .kind = Key::Number, .number = &P::autoStartInitDelay, .numberDefault = 30, .min = 0, .max = 600},
    {.name = "SkypeLoginTimeout", .kind = Key::Number, .number = &P::skypeLoginTimeout, .numberDefault = 90, .min = 60, .max = 600},
    {.name = "ServerCheckInterval", .kind = Key::Number, .number = &P::serverCheckInterval, .numberDefault = 2, .min = 1, .max = 30},
    {.name = "SkypeQueueBehavior", .kind = Key::Flag, .flag = &P::skypeQueueBehavior, .numberDefault = 0},
    // The account values reach shadow-utils as they are: compared exactly.
    {.name = "AccountPrefix", .kind = Key::ExactText, .text = &P::accountPrefix},
    {.name = "Certificate", .kind = Key::Text, .text = &P::certificate},
    {.name = "AccountPass", .kind = Key::Secret, .text = &P::accountPass},
    {.name = "TraceLog", .kind = Key::Text, .text = &P::traceLog, .textDefault = P::kDefaultTraceLog},
};

} // namespace

bool CTolvaneCmnParams::isPortNumber(const std::string& text)
{
    // A limit of five characters keeps std::stoi from overflowing. Leading zeros pass, so "00080"
    // is port 80, while "0" and "65536" fail.
    if (text.empty() || text.size() > 5) return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    const int value = std::stoi(text);
    return value >= 1 && value <= kLastPort;
}

bool CTolvaneCmnParams::load()
{
    std::string signature;
    readString("Signature", signature, "");
    // The signature is checked before any other key, so a file without it leaves every other value
    // untouched.
    if (!common::equalsNoCaseAscii(signature, kSignature)) {
        logger()->log(CFileLogger::error, "Missing gateway signature in configuration file");
        if (traceLog.empty()) traceLog = kDefaultTraceLog;
        return false;
    }
    // The table applies each key's default, range and custom reader. The rules between keys come
    // after it, because they need the final values.
    readIniKeys<CTolvaneCmnParams>(*this, *this, kKeys);
    // The rules between keys: the retry no longer than the registration, three distinct ports.
    registrationRetry = std::min(registrationRetry, registrationTime);
    // The service port moves off the monitor port first, then the master port moves off the
    // service port: 5544, 5544, 5545 become 5544, 5545, 5546.
    if (servicePort == monitorPort) servicePort = neighbourPort(monitorPort);
    if (masterPort == servicePort) masterPort = neighbourPort(servicePort);
    // Reorders the list read against the engine's codecs. Names the engine does not support are
    // dropped, and supported codecs the file left out are added at the end.
    cmnMergeCodecs(codecs);
    return true;
}

void CTolvaneCmnParams::logSettings() const
{
    CFileLogger* log = logger();
    // Logs the texts as held. The PBX port shows "5060" even when the file says -1, because
    // readPbxPort stored the default text.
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
    // The same table fixes each key's name and order for both load and save.
    return writeIniKeys<CTolvaneCmnParams>(*this, file, *this, kKeys, error);
}

bool CTolvaneCmnParams::equals(const CTolvaneCmnParams& other) const
{
    // The comparison goes key by key through the same table, so a key added there is compared as
    // well.
    return equalIniKeys<CTolvaneCmnParams>(*this, other, kKeys);
}

void CTolvaneCmnParams::copyFrom(const CTolvaneCmnParams& other)
{
    // Copying onto itself would change nothing, so it returns at once.
    if (&other == this) return;
    copyIniKeys<CTolvaneCmnParams>(*this, other, kKeys);
}
