#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

// Stand-in for a Windows semaphore with a maximum count: Release beyond the maximum fails and
// leaves the count unchanged. Header-only so that templates built into programs need no export.
class BoundedSemaphore {
public:
    BoundedSemaphore(int initialCount, int maximumCount) : count(initialCount), maximum(maximumCount) {}
    BoundedSemaphore(const BoundedSemaphore&) = delete;
    BoundedSemaphore& operator=(const BoundedSemaphore&) = delete;

    // Adds one to the count; false when the count is already at its maximum.
    bool Release()
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (count >= maximum)
                return false;
            ++count;
        }
        available.notify_one();
        return true;
    }

    // Takes one from the count, waiting up to the timeout for it to become positive.
    bool Wait(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(mutex);
        if (!available.wait_for(guard, timeout, [this] { return count > 0; }))
            return false;
        --count;
        return true;
    }

    int Count() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return count;
    }

private:
    mutable std::mutex mutex;
    std::condition_variable available;
    int count;
    const int maximum;
};

} // namespace platform
