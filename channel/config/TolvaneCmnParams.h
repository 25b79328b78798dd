#pragma once

#include "channel/config/IniSection.h"

#include <string>

// The settings of the whole gateway: the section "General" of the configuration file. The values below
// are in force until a load with the right signature replaces them.
class VT_API CTolvaneCmnParams : public CIniSection {
public:
    static constexpr const char* kSectionName = "General";
    // The "Signature" every gateway configuration carries, compared without regard to case.
    static constexpr const char* kSignature = "Velmar Tolvane\u2122";
    static constexpr const char* kDefaultTraceLog = "info warning error time";

    // A PBX port as its text must be: digits only, for a port 1..65535.
    static bool isPortNumber(const std::string& text);

    // Reads every key, each with its default, range and rules. False only for a wrong or missing
    // signature: then nothing else is read and the values stay, except that an empty TraceLog takes the
    // default options so that a broken configuration does not silence the log.
    bool load();

    // The settings a channel runs with, as info lines.
    void logSettings() const;

    // Writes the section's 26 keys in their order into `file`, the content of this section's file during one
    // locked update; false, with the reason in `error`, when a key cannot be written.
    bool save(platform::IniFile& file, std::string& error) const;

    // The settings the dialogs edit are the same: texts without regard to case, except the account prefix and
    // password, which are compared exactly; numbers and flags by value. The file and section are not compared.
    bool equals(const CTolvaneCmnParams& other) const;
    // Takes every setting of `other`, not its file or section name.
    void copyFrom(const CTolvaneCmnParams& other);

    std::string pbxAddress = "localhost";
    std::string pbxPort = "5060";
    std::string codecs = "PCMU;PCMA;GSM;";
    std::string rtpFirstPort = "22500";
    std::string rtpLastPort = "23000";
    std::string localNetwork = "localhost";
    std::string traceLog;
    std::string accountPrefix;
    std::string accountPass; // decoded
    std::string certificate;
    bool clearPassDisplay = false;
    bool autoChannelData = true;
    bool allowCfgSkypeCalls = true;
    bool pbxPortIsDefault = true;
    bool skypeQueueBehavior = false;
    int serverCheckInterval = 2;  // seconds
    int autoStartInitDelay = 30;  // seconds
    int masterChannel = -1;       // account number 1..99, or -1 for none
    int sipTransport = 0;         // 0 UDP, 1 TCP, 2 TLS
    int rtpMode = 0;              // 0 plain RTP, 1 SRTP allowed, 2 SRTP only
    int monitorPort = 5544;
    int servicePort = 5545;
    int masterPort = 5546;
    int registrationTime = 10;    // minutes
    int registrationRetry = 10;   // minutes
    int skypeLoginTimeout = 90;   // seconds
};
