#include "engine/media/EngineClock.h"

#include "platform/TickCount.h"

std::int64_t EngineClockMs()
{
    static const std::uint64_t origin = platform::tickCount64();
    return static_cast<std::int64_t>(platform::tickCount64() - origin);
}
