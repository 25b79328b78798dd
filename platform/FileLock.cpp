#include "platform/FileLock.h"

#include "platform/ErrnoText.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

FileLock::~FileLock()
{
    unlock();
}

bool FileLock::lock(const std::string& path, std::string* error)
{
    unlock();
    const std::string lockPath = path + ".lock";
    // Owner-only, so that an account which may merely read the file cannot hold its writers off.
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error) *error = fileError("Cannot open lock file", lockPath, errno);
        return false;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (error) *error = fileError("Cannot lock", lockPath, errno);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void FileLock::unlock()
{
    if (fd_ >= 0) {
        ::close(fd_); // closing the only descriptor releases the lock
        fd_ = -1;
    }
}

} // namespace platform
