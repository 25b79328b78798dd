// The manager's writing of the whole configuration file.
#include "monitor/service/manager/TolvaneMgr.h"

#include "channel/config/SecretKeyFile.h"
#include "common/AsciiText.h"
#include "common/FileLogger.h"
#include "monitor/service/accounts/AccountValues.h"
#include "monitor/service/config/ConfigFileAccess.h"
#include "monitor/service/presentation/IMessageBoxes.h"
#include "monitor/service/channels/TolvaneObj.h"
#include "platform/IniFile.h"

#include <filesystem>
#include <system_error>

namespace monitor {
namespace {

// Whether `name` is the section of a channel at a list position from `count` up, as "Channel%02d" writes it
// (compared without regard to case, as sections are read).
bool isChannelSectionFrom(const std::string& name, size_t count)
{
    constexpr std::string_view prefix = "Channel";
    if (name.size() < prefix.size() + 2 || name.size() > prefix.size() + 9 ||
        !common::equalsNoCaseAscii(std::string_view(name).substr(0, prefix.size()), prefix))
        return false;
    const std::string digits = name.substr(prefix.size());
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
    }
    const size_t index = std::stoul(digits);
    return index >= count && common::equalsNoCaseAscii(name, CTolvaneProfileParams::sectionNameAt(index));
}

} // namespace

bool CTolvaneMgr::saveConfiguration()
{
    if (m_serviceMode)
        return false;
    CFileLogger* log = logger();
    // Whoever asked for the save learns that it failed before anything else is said about the change.
    const auto failed = [this] {
        if (IMessageBoxes* boxes = m_services.messageBoxes)
            boxes->show(m_mainWindow, kSaveFailedText, IMessageBoxes::Icon::error, IMessageBoxes::Buttons::ok);
        return false;
    };
    std::error_code folderError;
    std::filesystem::create_directories(m_dataFolder, folderError);
    if (folderError) {
        log->log(CFileLogger::error, "Failed to save configuration to %s: cannot create its folder: %s",
                 m_configFilePath.c_str(), folderError.message().c_str());
        return failed();
    }

    const auto list = channels();
    m_settings.init(m_configFilePath, CTolvaneCmnParams::kSectionName);
    // One update: a save that cannot be finished leaves the file as it was, and a save that waits for another
    // writer's lock builds on what that writer saved.
    const auto edit = [&](platform::IniFile& file, std::string& error) {
        if (!m_settings.save(file, error))
            return false;
        // The stale sections are those of the file: a section dropped at load time is counted nowhere else.
        for (const std::string& name : file.sectionNames()) {
            if (isChannelSectionFrom(name, list.size()))
                file.deleteSection(name);
        }
        for (size_t index = 0; index < list.size(); ++index) {
            // Each channel's secrets are sealed with its account's key, which no other channel can read.
            CTolvaneObj& channel = *list[index];
            channel.setSecretAccount(isValidAccountPrefix(m_settings.accountPrefix)
                                         ? channelAccountName(m_settings.accountPrefix, channel.account)
                                         : std::string());
            if (!channel.saveSection(file, m_configFilePath, CTolvaneProfileParams::sectionNameAt(index), error))
                return false;
        }
        return true;
    };
    std::string error;
    if (!platform::IniFile::update(m_configFilePath, edit, &error)) {
        log->log(CFileLogger::error, "Failed to save configuration to %s: %s", m_configFilePath.c_str(),
                 error.c_str());
        return failed();
    }
    m_sectionCount = static_cast<int>(list.size());

    if (!shareConfigWithChannels(m_configFilePath, &error))
        log->log(CFileLogger::error, "%s", error.c_str());
    // Every channel's secrets are now sealed with its own key: the gateway's key, which earlier versions shared
    // with the channels' group, is root's alone again.
    if (!SecretKeyFile(m_dataFolder).keepToOwner(&error))
        log->log(CFileLogger::error, "%s", error.c_str());
    return true;
}

} // namespace monitor
