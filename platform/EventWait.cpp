#include "platform/EventWait.h"

#include "platform/Futex.h"

#include <algorithm>
#include <atomic>

namespace platform {
namespace {

constexpr std::chrono::milliseconds kLongestSleep{50};

} // namespace

void WakeFlag::wake()
{
    std::atomic_ref<std::uint32_t>(word_).store(1, std::memory_order_release);
    futex::wakeAll(&word_, false);
}

void WakeFlag::clear()
{
    std::atomic_ref<std::uint32_t>(word_).store(0, std::memory_order_release);
}

bool WakeFlag::isWoken() const
{
    return std::atomic_ref<std::uint32_t>(word_).load(std::memory_order_acquire) != 0;
}

void WakeFlag::sleep(std::chrono::milliseconds limit) const
{
    futex::wait(&word_, 0, limit, false);
}

WaitResult waitForEvents(std::span<const NamedEvent* const> events, std::chrono::milliseconds timeout,
                         const WakeFlag* wake)
{
    if (events.empty() || std::find(events.begin(), events.end(), nullptr) != events.end()) {
        return {WaitResult::Failed, 0};
    }
    using Clock = std::chrono::steady_clock;
    const bool forever = timeout == kWaitForever;
    const Clock::time_point deadline = forever ? Clock::time_point::max() : Clock::now() + timeout;
    for (;;) {
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i]->isSet()) {
                return {WaitResult::Signalled, i};
            }
        }
        if (wake != nullptr && wake->isWoken()) {
            return {WaitResult::Woken, 0};
        }
        auto slice = kLongestSleep;
        if (!forever) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= std::chrono::milliseconds::zero()) {
                return {WaitResult::Timeout, 0};
            }
            slice = std::min(slice, left);
        }
        if (wake != nullptr) {
            wake->sleep(slice);
        } else {
            events.front()->sleepWhileReset(slice);
        }
    }
}

} // namespace platform
