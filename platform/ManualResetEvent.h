#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

// An unnamed manual-reset event inside one process: set wakes every waiter and stays set until reset.
// Every member may be called from any thread.
class ManualResetEvent {
public:
    void set()
    {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        changed_.notify_all();
    }

    void reset()
    {
        std::lock_guard lock(mutex_);
        set_ = false;
    }

    bool isSet() const
    {
        std::lock_guard lock(mutex_);
        return set_;
    }

    void wait() const
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return set_; });
    }

    // True when the event was set within `limit`.
    bool waitFor(std::chrono::milliseconds limit) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return set_; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool set_ = false;
};

} // namespace platform
