/*
 * Implements the real run-loop clock. Time since boot comes from CLOCK_BOOTTIME in whole
 * milliseconds, spans come from the platform tick count, and stop waits use the event's own timed
 * wait.
 */
#include "monitor/service/manager/IRunLoopClock.h"

#include "platform/TickCount.h"

#include <chrono>
#include <thread>
#include <time.h>

namespace monitor {

std::uint64_t CRunLoopClock::sinceBootMs() const
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    // Nanoseconds are cut down to whole milliseconds, not rounded: 12 s and 345678901 ns give
    // 12345.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

std::uint64_t CRunLoopClock::monotonicMs() const
{
    return platform::tickCount64();
}

bool CRunLoopClock::waitForStop(const platform::ManualResetEvent& stopEvent, std::uint32_t ms)
{
    return stopEvent.waitFor(std::chrono::milliseconds(ms));
}

void CRunLoopClock::sleep(std::uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace monitor
