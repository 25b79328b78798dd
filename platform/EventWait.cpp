#include "platform/EventWait.h"

#include "platform/Futex.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// The slice of the wait where the kernel cannot sleep on every flag at once.
constexpr std::chrono::milliseconds kLongestSleep{50};

// Sleeps on every flag until one is raised or `deadline` (null: none) passes; may return early. False
// when the kernel cannot wait on them all at once.
bool sleepOnAllFlags(std::span<const NamedEvent* const> events, const WakeFlag* wake, const Clock::time_point* deadline)
{
    std::vector<futex::Word> words;
    words.reserve(events.size() + 1);
    for (const NamedEvent* event : events) {
        words.push_back({event->flagWord(), true});
    }
    if (wake != nullptr) {
        words.push_back({wake->flagWord(), false});
    }
    return futex::waitWhileAllZero(words, deadline) == futex::VectorWait::Returned;
}

// One slice of the wait without the vector wait.
void sleepOneSlice(std::span<const NamedEvent* const> events, const WakeFlag* wake, const Clock::time_point* deadline)
{
    auto slice = kLongestSleep;
    if (deadline != nullptr) {
        slice = std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()));
    }
    if (wake != nullptr) {
        wake->sleep(slice);
    } else {
        events.front()->sleepWhileReset(slice);
    }
}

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
    const bool forever = timeout == kWaitForever;
    const Clock::time_point deadline = forever ? Clock::time_point::max() : Clock::now() + timeout;
    const Clock::time_point* until = forever ? nullptr : &deadline;
    for (;;) {
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i]->isSet()) {
                return {WaitResult::Signalled, i};
            }
        }
        if (wake != nullptr && wake->isWoken()) {
            return {WaitResult::Woken, 0};
        }
        if (!forever && Clock::now() >= deadline) {
            return {WaitResult::Timeout, 0};
        }
        if (!sleepOnAllFlags(events, wake, until)) {
            sleepOneSlice(events, wake, until);
        }
    }
}

} // namespace platform
