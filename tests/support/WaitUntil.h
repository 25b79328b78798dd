#pragma once

// Waiting in tests for what another thread or process does. Header-only, so bench/ can use it without the
// test support library.

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// The usual limit on such a wait: only there to turn a hang into a failure, never reached when all is well.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(60);

// Polls `condition` every `poll` until it holds (true) or `patience` has passed (false). A condition that may
// hold only briefly wants a short `poll`; one that reads files or asks another process a longer one.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds patience = kPatience,
                      std::chrono::microseconds poll = std::chrono::milliseconds(20))
{
    const auto end = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(poll);
    }
}

} // namespace testsupport
