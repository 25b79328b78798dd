#pragma once

#include <cstdint>

// The engine's millisecond clock: monotonic, counted from the clock's first use in the process,
// 64 bits wide so that it never wraps (and never turns negative) while the process lives.
std::int64_t EngineClockMs();
