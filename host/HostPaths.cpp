#include "host/HostPaths.h"

#include "platform/KnownFolders.h"

namespace host {
namespace {

std::string withSeparator(std::string folder)
{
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

} // namespace host
