#pragma once

#include "platform/Export.h"
#include "platform/NamedEvent.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// A private flag by which the owner of a waiting thread wakes it, so that the thread can be joined.
class VT_API WakeFlag {
public:
    void wake();        // any thread; stays woken until cleared
    void clear();
    bool isWoken() const;
    // Sleeps at most `limit` unless woken; may return early.
    void sleep(std::chrono::milliseconds limit) const;

    // The private flag word, for a wait on it beside events: 0 while not woken.
    const std::uint32_t* flagWord() const { return &word_; }

private:
    alignas(std::atomic_ref<std::uint32_t>::required_alignment) mutable std::uint32_t word_ = 0;
};

struct WaitResult {
    enum Status { Signalled, Timeout, Woken, Failed };
    Status status;
    std::size_t index; // the set event, for Signalled
};

inline constexpr std::chrono::milliseconds kWaitForever = std::chrono::milliseconds::max();

// Waits until one of `events` is set. The flags are checked in index order, so the lowest set index
// wins. Between checks the thread sleeps in the kernel on every event's flag and the wake flag at once
// (futex_waitv), so a set or a wake from any process ends the sleep at once and an idle waiter costs
// nothing. Where the kernel refuses that call (before 5.16, or a filter forbids it) the thread sleeps at
// most 50 ms between checks, ended at once by a wake or, without a wake flag, by a set of the first
// event. Failed for an empty list or a missing (null) event, Woken when `wake` was raised.
VT_API WaitResult waitForEvents(std::span<const NamedEvent* const> events,
                                std::chrono::milliseconds timeout = kWaitForever, const WakeFlag* wake = nullptr);

} // namespace platform
