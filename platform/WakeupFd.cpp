/*
 * Wraps a non-blocking close-on-exec eventfd for interrupting a poll. raise adds one to its
 * counter, making it readable; clear reads the counter back to zero; waitFor polls the caller's
 * descriptor beside it.
 */
#include "platform/WakeupFd.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

WakeupFd::WakeupFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

void WakeupFd::raise()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(fd_.get(), &one, sizeof one);
}

void WakeupFd::clear()
{
    std::uint64_t count = 0;
    // One read returns the whole count and resets it, so several raises need one clear; with
    // nothing raised the non-blocking read fails instead of blocking.
    [[maybe_unused]] const auto read = ::read(fd_.get(), &count, sizeof count);
}

WakeupFd::Wait WakeupFd::waitReadable(int fd, int timeoutMs) const
{
    return waitFor(fd, POLLIN, timeoutMs);
}

WakeupFd::Wait WakeupFd::waitFor(int fd, short events, int timeoutMs) const
{
    // poll passes over an entry whose descriptor is negative.
    pollfd fds[2] = {{fd, events, 0}, {fd_.get(), POLLIN, 0}};
    for (;;) {
        const int ready = poll(fds, 2, timeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return Wait::Failed;
        }
        if (ready == 0) {
            return Wait::TimedOut;
        }
        // Checked before the caller's entry, so a raise wins when both are ready.
        if (fds[1].revents != 0) {
            return Wait::Raised;
        }
        return Wait::Readable; // also for an error or hang-up, which the read then reports
    }
}

} // namespace platform
