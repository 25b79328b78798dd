/*
 * Builds the channel's folder and configuration file paths from the platform's application data
 * folders, and the stop event's name from the account name.
 */
#include "host/HostPaths.h"

#include "platform/KnownFolders.h"

namespace host {
namespace {

std::string withSeparator(std::string folder)
{
    // An empty folder becomes "/", so the result is still a rooted path.
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

std::string channelDataPath()
{
    return withSeparator(platform::localAppDataFolder()) + "_VelmarTolvane/";
}

std::string configurationFilePath()
{
    return withSeparator(platform::commonAppDataFolder()) + "_VelmarTolvane/VelmarTolvane.ini";
}

std::string channelEventName(std::string_view userName)
{
    std::string name(userName);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

} // namespace host
