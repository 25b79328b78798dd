#pragma once

#include "platform/Export.h"
#include "platform/UniqueFd.h"

namespace platform {

// An eventfd that a thread blocked in poll() watches beside its real descriptor, so that its owner can
// stop or wake it; once raised it stays readable until cleared.
class VT_API WakeupFd {
public:
    enum class Wait { Readable, Raised, TimedOut, Failed };

    WakeupFd();

    bool valid() const { return fd_.valid(); }
    void raise();
    // Readable no more until the next raise; never blocks.
    void clear();
    // For a poll of the caller's own over several descriptors.
    int fd() const { return fd_.get(); }

    // Waits until `fd` is readable or this is raised (which wins when both are); -1 waits without limit.
    Wait waitReadable(int fd, int timeoutMs = -1) const;
    // The same for any poll `events` of `fd` (Readable then means they came); an `fd` of -1 waits for the
    // raise or the time-out only.
    Wait waitFor(int fd, short events, int timeoutMs = -1) const;

private:
    UniqueFd fd_;
};

} // namespace platform
