#include "channel/config/GatewayINI.h"

#include "common/AsciiText.h"
#include "common/FileLogger.h"
#include "channel/config/ModuleStrings.h"

#include <cstdio>

CGatewayINI::~CGatewayINI() = default;

bool CGatewayINI::load()
{
    // A wrong signature leaves the earlier settings in force; the channel's section is still looked for.
    cmnParams.init(m_filePath, CTolvaneCmnParams::kSectionName);
    // The accounts' password is root's alone: a channel never reads it.
    cmnParams.setReadSecrets(false);
    cmnParams.load();

    const std::string userName = cmnGetUserName();
    logger()->log(CFileLogger::info, "Attempting to load settings for account %s", userName.c_str());
    const bool found = findChannelProfile(m_filePath, cmnParams.accountPrefix, userName, profile);
    cmnParams.logSettings();
    if (!found) {
        logger()->log(CFileLogger::error, "Failed to load settings");
        return false;
    }
    logger()->log(CFileLogger::info, "Settings loaded OK");
    return true;
}

bool findChannelProfile(const std::string& filePath, const std::string& accountPrefix, const std::string& userName,
                        CTolvaneProfileParams& profile)
{
    // The list ends at its first gap: sections after a missing or invalid one are never reached.
    for (size_t index = 0;; ++index) {
        CTolvaneProfileParams section;
        section.init(filePath, CTolvaneProfileParams::sectionNameAt(index));
        // Other channels' secrets are sealed with keys this channel cannot read: only its own are decoded.
        section.setReadSecrets(false);
        if (!section.load()) return false;
        char accountName[16];
        std::snprintf(accountName, sizeof accountName, "%02d", section.account);
        if (common::equalsNoCaseAscii(accountPrefix + accountName, userName)) {
            section.setReadSecrets(true);
            section.load();
            profile.copyValues(section);
            return true;
        }
    }
}
