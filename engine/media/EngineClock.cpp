#include "engine/media/EngineClock.h"

#include <ctime>

namespace {

std::int64_t MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

std::int64_t EngineClockMs()
{
    static const std::int64_t origin = MonotonicMs();
    return MonotonicMs() - origin;
}
