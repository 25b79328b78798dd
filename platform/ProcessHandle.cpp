/*
 * Opens a pidfd first and only then checks the process's owner and image, so the checks and any
 * later signal concern the one process the pidfd refers to. Termination signals through that same
 * pidfd, waits for it to become readable and then reaps.
 */
#include "platform/ProcessHandle.h"

#include "platform/AccountProcess.h"
#include "platform/ProcessTable.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

UniqueFd openProcessOf(pid_t pid, uid_t uid, std::string_view name)
{
    if (pid <= 0)
        return UniqueFd();
    UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd.valid())
        return UniqueFd();
    const auto entry = readProcess(pid);
    if (!entry || entry->realUid != uid || !sameImageName(entry->imageName, name))
        return UniqueFd();
    // Still alive after the read: the pid was this process's all along, so what was read is about it.
    if (syscall(SYS_pidfd_send_signal, pidfd.get(), 0, nullptr, 0) != 0)
        return UniqueFd();
    return pidfd;
}

bool terminateProcessOf(pid_t pid, uid_t uid, std::string_view name)
{
    const UniqueFd pidfd = openProcessOf(pid, uid, name);
    if (!pidfd.valid() || syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) != 0)
        return false;
    pollfd ended{pidfd.get(), POLLIN, 0};
    // Waits without a timeout and retries after a signal interrupts the poll; POLLIN means the
    // process has ended.
    while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
    reapChild(pid, true);
    return true;
}

} // namespace platform
