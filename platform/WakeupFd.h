#pragma once

#include "platform/Export.h"
#include "platform/UniqueFd.h"

namespace platform {

// An eventfd that a thread blocked in poll() watches beside its real descriptor, so that its owner can
// stop it; once raised it stays readable.
class VT_API WakeupFd {
public:
    enum class Wait { Readable, Raised, TimedOut, Failed };

    WakeupFd();

    bool valid() const { return fd_.valid(); }
    void raise();

    // Waits until `fd` is readable or this is raised (which wins when both are); -1 waits without limit.
    Wait waitReadable(int fd, int timeoutMs = -1) const;
    // The same for any poll `events` of `fd` (Readable then means they came); an `fd` of -1 waits for the
    // raise or the time-out only.
    Wait waitFor(int fd, short events, int timeoutMs = -1) const;

private:
    UniqueFd fd_;
};

} // namespace platform
