#pragma once

#include "platform/OwnedThread.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace monitor {

class CTolvaneObj;

// Stops channels gracefully on a thread of its own. A state message that asks for a channel's stop
// arrives on that channel's state-listener thread, and a stop that ends by force deletes that very
// listener, which cannot wait for its own thread; so the dispatcher only posts the stop here.
//
// Threads: `post` from any thread; `close` from the manager's thread. The worker starts with the first
// post and ends in `close`, after the stop it is running; stops still waiting are dropped (the manager
// stops every channel itself then), and so is every later one: the manager is going away. (Its queue is
// not a TLockedQueue: a stop already waiting is not posted twice, and the worker sleeps until a post.)
class CChannelStopWorker {
public:
    CChannelStopWorker() = default;
    ~CChannelStopWorker();
    CChannelStopWorker(const CChannelStopWorker&) = delete;
    CChannelStopWorker& operator=(const CChannelStopWorker&) = delete;

    // False after `close`, or when the channel's stop is waiting already.
    bool post(std::shared_ptr<CTolvaneObj> channel);
    // Takes no more stops, now or later, and waits for the running one.
    void close();

private:
    void run();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<CTolvaneObj>> m_waiting;
    bool m_closing = false;
    platform::OwnedThread m_thread;
};

} // namespace monitor
