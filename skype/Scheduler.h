#pragma once

#include "platform/OwnedThread.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

namespace skype {

// Runs tasks at their time on one thread of its own: the simulated network's delays.
class Scheduler {
public:
    Scheduler();
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    void after(std::chrono::milliseconds delay, std::function<void()> task);

    // Drops the tasks not yet run and ends the thread; waits for a task that runs.
    void stop();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> tasks_;
    bool stopping_ = false;
    platform::OwnedThread thread_;
};

} // namespace skype
