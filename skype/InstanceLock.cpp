/*
 * Keeps one client per Skype folder with a write lock on a lock file inside it. take opens the
 * file, creating it with mode 0600, and write-locks the whole file without waiting; it keeps the
 * descriptor, and with it the lock, until destruction. heldByAClient only asks, with F_OFD_GETLK,
 * and never takes the lock.
 */
#include "skype/InstanceLock.h"

#include "skype/protocol/SkypeProtocol.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace skype {

namespace {

flock wholeFile(short type)
{
    // A zero start and length from SEEK_SET cover the whole file, however far it grows.
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

} // namespace

InstanceLock::~InstanceLock()
{
    if (fd_ >= 0)
        close(fd_);
}

bool InstanceLock::take(const std::string& folder, std::string& error, bool* taken)
{
    if (taken)
        *taken = false;
    const std::string path = folder + skypeproto::kInstanceLock;
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    flock lock = wholeFile(F_WRLCK);
    // F_OFD_SETLK does not wait: a lock held elsewhere makes it fail at once with EAGAIN or
    // EACCES.
    if (fcntl(fd_, F_OFD_SETLK, &lock) == 0)
        return true;
    const bool busy = errno == EAGAIN || errno == EACCES;
    if (taken)
        *taken = busy;
    error = busy ? "another client runs for this account" : path + ": " + std::strerror(errno);
    // On failure the descriptor is closed and reset, so the destructor does not close it a second
    // time.
    close(fd_);
    fd_ = -1;
    return false;
}

bool InstanceLock::heldByAClient(const std::string& folder)
{
    const std::string path = folder + skypeproto::kInstanceLock;
    // Opened read-only and without O_CREAT, so asking never creates the file.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false; // never made: no client has run here
    flock lock = wholeFile(F_WRLCK);
    // GETLK writes back F_UNLCK when nothing would block a write lock; a failing fcntl also counts
    // as not held.
    const bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(fd);
    return held;
}

} // namespace skype
