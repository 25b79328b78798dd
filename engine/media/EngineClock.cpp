/*
 * Measures engine time in milliseconds from one origin, taken once from tickCount64 and shared by
 * the current reading and by the conversion of a monotonic time.
 */
#include "engine/media/EngineClock.h"

#include "platform/TickCount.h"

namespace {

std::uint64_t Origin()
{
    // Set once, at the first call from any thread.
    static const std::uint64_t origin = platform::tickCount64();
    return origin;
}

} // namespace

std::int64_t EngineClockMs()
{
    const std::uint64_t origin = Origin();
    return static_cast<std::int64_t>(platform::tickCount64() - origin);
}

std::int64_t EngineClockMsAt(const timespec& monotonic)
{
    // The same whole milliseconds as tickCount64 counts.
    const auto ms = static_cast<std::int64_t>(monotonic.tv_sec) * 1000 + monotonic.tv_nsec / 1000000;
    return ms - static_cast<std::int64_t>(Origin());
}
