/*
 * Finds the account's Skype folder and makes it private. preparePrivateFolder creates each
 * component of the path in turn, then checks the final folder with lstat and clears its group and
 * other permission bits.
 */
#include "skype/SkypeFolder.h"

#include "platform/KnownFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace skype {

std::string skypeFolder()
{
    std::string folder = platform::roamingAppDataFolder();
    // An empty setting therefore gives "/Skype/".
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder + "Skype/";
}

bool preparePrivateFolder(const std::string& folder, std::string& error)
{
    std::string path;
    for (std::size_t i = 0; i <= folder.size(); ++i) {
        // Each '/' after the first character ends a prefix to create, and the end of the string
        // ends the last one: "/a/b/" tries "/a", "/a/b", then "/a/b/". EEXIST is accepted.
        if (i == folder.size() || (folder[i] == '/' && i > 0)) {
            path = folder.substr(0, i);
            if (!path.empty() && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
                error = "cannot create " + path + ": " + std::strerror(errno);
                return false;
            }
        }
    }
    // Without its trailing '/', so that lstat does not follow a symbolic link put in the folder's place.
    std::string bare = folder;
    // Stops at one character, so "/" stays "/".
    while (bare.size() > 1 && bare.back() == '/')
        bare.pop_back();
    struct stat info{};
    if (lstat(bare.c_str(), &info) != 0) {
        error = "cannot read " + folder + ": " + std::strerror(errno);
        return false;
    }
    // The folder must be a real directory, not a symbolic link, and owned by the effective user.
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        error = folder + " is not a folder of this account";
        return false;
    }
    // Keeps the owner bits and clears the rest, so 0755 becomes 0700; chmod runs only when a group
    // or other bit is set.
    if ((info.st_mode & 077) != 0 && chmod(bare.c_str(), info.st_mode & 0700) != 0) {
        error = "cannot make " + folder + " private: " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace skype
