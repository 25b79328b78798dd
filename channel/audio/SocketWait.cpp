/*
 * Blocks until `fd` is readable, a stop is requested, or the wait fails, checking the stop again
 * after each timeout.
 */
#include "channel/audio/SocketWait.h"

bool waitReadableOrStop(int fd, const platform::WakeupFd& wakeup, const std::stop_token& stop)
{
    // With a wakeup descriptor the wait has no time limit; without one, a 500 ms limit lets the
    // loop see the stop.
    const int limitMs = wakeup.valid() ? -1 : 500;
    while (!stop.stop_requested()) {
        switch (wakeup.waitReadable(fd, limitMs)) {
        case platform::WakeupFd::Wait::Readable:
            return true;
        case platform::WakeupFd::Wait::TimedOut:
            continue;
        default:
            return false;
        }
    }
    return false;
}
