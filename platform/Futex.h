#pragma once

#include <chrono>
#include <cstdint>

// Thin wrappers over futex(2) for the flag words of events. `shared` is for words in memory that
// other processes map; private words are cheaper to wake.
namespace platform::futex {

// Sleeps while `*word` holds `expected`, at most `timeout`; may return early (a wake, a signal).
void wait(const std::uint32_t* word, std::uint32_t expected, std::chrono::nanoseconds timeout, bool shared);

// Wakes every thread sleeping on `word`.
void wakeAll(const std::uint32_t* word, bool shared);

} // namespace platform::futex
