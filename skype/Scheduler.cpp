/*
 * Runs delayed tasks on one thread of its own. after files a task under its due time in a
 * multimap, so tasks due at the same moment run in the order they were added, and wakes the
 * thread. run sleeps until the earliest due time or a notification, then runs due tasks one at a
 * time. stop sets stopping_, after which after drops new tasks.
 */
#include "skype/Scheduler.h"

namespace skype {

// The thread looks at `stopping_` rather than its token: `after` looks at it too.
Scheduler::Scheduler()
{
    thread_.startOrThrow([this](std::stop_token) { run(); }, [this] { wake_.notify_all(); });
}

Scheduler::~Scheduler() { stop(); }

void Scheduler::after(std::chrono::milliseconds delay, std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return;
        // A zero or negative delay makes the task due at once.
        tasks_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
    }
    wake_.notify_all();
}

void Scheduler::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Cleared under the lock, so no pending task starts after stop returns.
        tasks_.clear();
    }
    thread_.stop();
}

void Scheduler::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (tasks_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const auto first = tasks_.begin();
        // Not yet due: sleep until then or until notified; a task added with an earlier time wakes
        // the loop so it looks again.
        if (first->first > std::chrono::steady_clock::now()) {
            wake_.wait_until(lock, first->first);
            continue;
        }
        auto task = std::move(first->second);
        tasks_.erase(first);
        // Unlocked while the task runs, so a task can call after without deadlocking.
        lock.unlock();
        task();
        lock.lock();
    }
}

} // namespace skype
