/*
 * Looks up the channels' group id and gives an existing configuration file to that group with
 * kConfigFileMode. All checks and changes go through one descriptor opened without following
 * links, so they apply to the same regular file.
 */
#include "monitor/service/config/ConfigFileAccess.h"

#include "monitor/service/accounts/SkypeComputerAccounts.h"
#include "platform/ErrnoText.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace monitor {

gid_t channelsGroupId()
{
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    // getgrnam_r reports ERANGE while the buffer is too small, so the buffer doubles from 16 KiB
    // until the call stops failing that way or reaches 1 MiB; a group still not found then yields
    // -1.
    while (::getgrnam_r(CSkypeComputerAccounts::kAccountsGroup, &entry, buffer.data(), buffer.size(), &found) ==
               ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    return found ? found->gr_gid : static_cast<gid_t>(-1);
}

bool shareConfigWithChannels(const std::string& path, std::string* error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (error) *error = platform::fileError("Cannot open", path, errno);
        return false;
    }
    struct stat st {};
    const gid_t group = channelsGroupId();
    // Only a regular file is changed; a failed fstat or another kind of file leaves shared false.
    bool shared = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (shared && group != static_cast<gid_t>(-1) && st.st_gid != group)
        shared = ::fchown(fd, static_cast<uid_t>(-1), group) == 0;
    // Mode after owner: a chown may clear bits.
    if (shared && (st.st_mode & 07777) != kConfigFileMode)
        shared = ::fchmod(fd, kConfigFileMode) == 0;
    // errno is taken before close, which could overwrite it.
    const int failure = errno;
    ::close(fd);
    if (!shared && error) *error = platform::fileError("Cannot give the configuration to the channels", path, failure);
    return shared;
}

} // namespace monitor
