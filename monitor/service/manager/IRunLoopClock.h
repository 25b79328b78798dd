#pragma once

#include "platform/ManualResetEvent.h"

#include <cstdint>

namespace monitor {

// The time and the waits of the service's run loop and of the orderly stop of every channel, so that the
// loop's timing can be followed without waiting it out.
class IRunLoopClock {
public:
    virtual ~IRunLoopClock() = default;

    // Milliseconds since the computer started, the time spent suspended included.
    virtual std::uint64_t sinceBootMs() const = 0;
    // Milliseconds of a clock that never goes back, for measuring spans.
    virtual std::uint64_t monotonicMs() const = 0;
    // Waits at most `ms` for the stop event; true when it is set.
    virtual bool waitForStop(const platform::ManualResetEvent& stopEvent, std::uint32_t ms) = 0;
    virtual void sleep(std::uint32_t ms) = 0;
};

// The real clock: CLOCK_BOOTTIME since boot, CLOCK_MONOTONIC for spans.
class CRunLoopClock final : public IRunLoopClock {
public:
    std::uint64_t sinceBootMs() const override;
    std::uint64_t monotonicMs() const override;
    bool waitForStop(const platform::ManualResetEvent& stopEvent, std::uint32_t ms) override;
    void sleep(std::uint32_t ms) override;
};

} // namespace monitor
