#pragma once

#include "channel/skype/SkypeAutomation.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace skype {

// Hands the client's events to the subscribed sinks on a thread of its own, one event at a time and in
// order, so that no sink runs on the socket's reader or on a caller's thread.
class SkypeEventDispatcher {
public:
    SkypeEventDispatcher();
    ~SkypeEventDispatcher();
    SkypeEventDispatcher(const SkypeEventDispatcher&) = delete;
    SkypeEventDispatcher& operator=(const SkypeEventDispatcher&) = delete;

    unsigned long advise(ISkypeEventSink* sink);
    // Once it returns the sink is not called again; it waits while a handler of the sink runs, unless that
    // handler is the caller itself.
    bool unadvise(unsigned long cookie);
    void post(SkypeEvent event);

    // Drops the events not yet delivered and ends the thread, after a handler that runs has returned.
    void stop();

private:
    struct Subscription {
        unsigned long cookie;
        ISkypeEventSink* sink;
    };

    // Shared with the thread, so that a dispatcher stopped from inside one of its own handlers can let the
    // thread finish on its own.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<SkypeEvent> queue;
        std::vector<Subscription> sinks;
        unsigned long nextCookie = 1;
        unsigned long inFlight = 0; // cookie of the sink whose handler runs, 0 for none
        bool stopping = false;
    };

    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace skype
