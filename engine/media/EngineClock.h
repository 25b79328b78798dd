#pragma once

#include <cstdint>
#include <ctime>

// The engine's millisecond clock: monotonic, counted from the clock's first use in the process,
// 64 bits wide so that it never wraps (and never turns negative) while the process lives.
std::int64_t EngineClockMs();

// The engine clock's reading at a CLOCK_MONOTONIC time: the media timer gives every call of one tick the
// tick's own time, so that where a call stands in the tick's work never moves it across a millisecond.
std::int64_t EngineClockMsAt(const timespec& monotonic);
