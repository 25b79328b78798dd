#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

// Lets frames of a stream pass at real time at most: one frame each frame time, and after a pause up to a
// few at once (the arrival jitter of a steady stream). A frame that comes early is refused and counted,
// so that a sender faster than real time cannot build up delay downstream.
//
// Threads: one thread admits frames; the count may be read from any.
class CRealTimePace {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    CRealTimePace(std::chrono::milliseconds frameTime, int burstFrames,
                  Clock clock = [] { return std::chrono::steady_clock::now(); });

    // True when a frame may pass now.
    bool admit();
    std::uint64_t refused() const { return m_refused; }

private:
    const std::chrono::milliseconds m_frameTime;
    const std::chrono::milliseconds m_burst;
    const Clock m_clock;
    // When the stream's next frame is due; a frame is admitted while this is not in the future.
    std::chrono::steady_clock::time_point m_due{};
    std::uint64_t m_refused = 0;
};
