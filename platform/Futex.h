#pragma once

#include <chrono>
#include <cstdint>
#include <span>

// Thin wrappers over futex(2) for the flag words of events. `shared` is for words in memory that
// other processes map; private words are cheaper to wake.
namespace platform::futex {

// Sleeps while `*word` holds `expected`, at most `timeout`; may return early (a wake, a signal).
void wait(const std::uint32_t* word, std::uint32_t expected, std::chrono::nanoseconds timeout, bool shared);

// Wakes every thread sleeping on `word`.
void wakeAll(const std::uint32_t* word, bool shared);

struct Word {
    const std::uint32_t* word;
    bool shared;
};

// The most words one `waitWhileAllZero` takes (the kernel's limit).
inline constexpr std::size_t kMostWords = 128;

enum class VectorWait { Returned, Unsupported };

// Sleeps while every word holds 0, until a wake on one of them or `deadline` (steady clock; none
// without limit); may return early (a word already not 0, a signal). Unsupported where the kernel lacks
// futex_waitv (before 5.16, or a filter refuses it) or for more than kMostWords words: the caller then
// waits some other way.
VectorWait waitWhileAllZero(std::span<const Word> words, const std::chrono::steady_clock::time_point* deadline);

} // namespace platform::futex
