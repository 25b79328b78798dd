/*
 * Works out the gateway's folders and registry file paths from environment overrides, falling back
 * to fixed paths or to paths under the home folder. folderFrom takes an override only when it
 * starts with '/', and strips its trailing slashes. The registry file paths are built on the
 * roaming and machine-settings folders, so overriding those folders moves the files too.
 */
#include "platform/KnownFolders.h"

#include "platform/UserAccount.h"

#include <cstdlib>

namespace platform {
namespace {

std::string withoutTrailingSeparators(std::string folder)
{
    // Stopping at size 1 keeps the root: "/srv//" becomes "/srv", while "/" stays "/".
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

// The override when it names an absolute path, else the fallback.
std::string folderFrom(const char* variable, std::string fallback)
{
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') {
        return withoutTrailingSeparators(value);
    }
    return fallback;
}

} // namespace

std::string commonAppDataFolder()
{
    return folderFrom("VELMAR_COMMON_APPDATA", "/var/lib");
}

std::string localAppDataFolder()
{
    // The fallback, including the homeFolder() call, is built even when the override is used.
    return folderFrom("XDG_DATA_HOME", homeFolder() + "/.local/share");
}

std::string roamingAppDataFolder()
{
    return folderFrom("XDG_CONFIG_HOME", homeFolder() + "/.config");
}

std::string tempFolder()
{
    return folderFrom("TMPDIR", "/tmp");
}

std::string userRegistryFile()
{
    return roamingAppDataFolder() + "/velmar/registry.ini";
}

std::string machineRegistryFile()
{
    return machineSettingsFolder() + "/velmar/registry.ini";
}

std::string machineSettingsFolder()
{
    return folderFrom("VELMAR_ETC", "/etc");
}

std::string serviceRunFolder()
{
    return folderFrom("VELMAR_RUN_DIR", "/run/velmar-tolvane");
}

} // namespace platform
