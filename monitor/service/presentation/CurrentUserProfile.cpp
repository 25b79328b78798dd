/*
 * Checks that the effective user has a passwd entry whose home directory exists and is a
 * directory, and logs the outcome either way.
 */
#include "monitor/service/presentation/CurrentUserProfile.h"

#include "common/FileLogger.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace monitor {

bool loadCurrentUserProfile()
{
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    int error = 0;
    // getpwuid_r returns ERANGE when the buffer is too small, so the buffer doubles from 16384
    // bytes and retries; the last try is at 1048576 bytes, after which an ERANGE is logged as the
    // error.
    while ((error = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (!found) {
        // No entry with no error is reported as ENOENT.
        logger()->log(CFileLogger::error, "Current user profile - could not get gateway starter info: %d",
                      error != 0 ? error : ENOENT);
        return false;
    }
    struct stat home {};
    if (!entry.pw_dir || stat(entry.pw_dir, &home) != 0 || !S_ISDIR(home.st_mode)) {
        logger()->log(CFileLogger::error, "Current user profile - failed to load current user profile");
        return false;
    }
    logger()->log(CFileLogger::info, "Current user profile successfully loaded");
    return true;
}

} // namespace monitor
