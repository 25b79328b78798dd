#pragma once

#include "channel/config/TolvaneCmnParams.h"
#include "channel/config/TolvaneProfileParams.h"
#include "common/Export.h"

#include <string>

// The configuration file as one channel reads it: the gateway's settings and the channel's own section,
// the one whose AccountPrefix and two-digit Account make the name of the account the process runs as.
class VT_API CGatewayINI {
public:
    static constexpr const char* kFileName = "VelmarTolvane.ini";

    CGatewayINI() = default;
    virtual ~CGatewayINI();

    void setFilePath(const std::string& path) { m_filePath = path; }
    const std::string& filePath() const { return m_filePath; }

    // Loads "General", then scans "Channel00", "Channel01", ... up to the first missing or invalid section
    // for the channel, and logs the settings. True when the channel's section was found; otherwise the
    // profile keeps its earlier values. The common settings are loaded in either case.
    bool load();

    CTolvaneProfileParams profile;
    CTolvaneCmnParams cmnParams;

private:
    std::string m_filePath;
};

// Scans "Channel00", "Channel01", ... up to the first missing or invalid section for the channel whose
// AccountPrefix and two-digit Account make `userName` (the letters A to Z in either case), and copies that
// section's values into `profile`. Of two sections with the same Account the first wins.
bool findChannelProfile(const std::string& filePath, const std::string& accountPrefix, const std::string& userName,
                        CTolvaneProfileParams& profile);
