#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace skype {

// When a call's audio sender sent its first sound and each tick at which it woke more than a frame late,
// on the steady clock. The computer holding the sender up makes a gap that the other side hears; a test
// reads this beside the call's recording to tell such gaps from the gateway's own.
class SendTiming {
public:
    using Clock = std::chrono::steady_clock;

    void soundSent(Clock::time_point deadline);
    void lateTick(Clock::time_point deadline, Clock::duration late);

    // "sound-from MS" (when any sound was sent), then "late MS LATE_MS" per late tick, a line each; MS in
    // milliseconds of the steady clock.
    std::string text() const;

private:
    mutable std::mutex mutex_;
    std::optional<Clock::time_point> soundFrom_;
    std::vector<std::pair<Clock::time_point, Clock::duration>> late_;
};

} // namespace skype
