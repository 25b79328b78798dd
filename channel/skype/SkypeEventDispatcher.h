#pragma once

#include "channel/skype/SkypeAutomation.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace skype {

// Hands the client's events to the subscribed sinks on a thread of its own, one event at a time and in
// order, so that no sink runs on the socket's reader or on a caller's thread. A client cannot make the
// queue grow without bound: a newer connection or user status replaces one still queued, and past a bound
// the client's events are dropped (with a warning) until the queue has emptied.
class SkypeEventDispatcher {
public:
    // Which connection to the client an event came from; 0 for the binding's own.
    using Source = std::uint64_t;
    static constexpr std::size_t kMaxQueued = 10000;

    SkypeEventDispatcher();
    ~SkypeEventDispatcher();
    SkypeEventDispatcher(const SkypeEventDispatcher&) = delete;
    SkypeEventDispatcher& operator=(const SkypeEventDispatcher&) = delete;

    unsigned long advise(ISkypeEventSink* sink);
    // Once it returns the sink is not called again; it waits while a handler of the sink runs, unless that
    // handler is the caller itself.
    bool unadvise(unsigned long cookie);
    void post(SkypeEvent event, Source source = 0);
    // Drops the queued events of a connection that has ended.
    void dropFrom(Source source);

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
        struct Queued {
            SkypeEvent event;
            Source source;
        };
        // Not a TLockedQueue: a newer status replaces one queued, a bound drops the client's events, and an
        // ended connection's events are taken out.
        std::deque<Queued> queue;
        std::size_t dropped = 0; // since the bound was reached; the queue then takes only the binding's own
        std::vector<Subscription> sinks;
        unsigned long nextCookie = 1;
        unsigned long inFlight = 0; // cookie of the sink whose handler runs, 0 for none
        bool stopping = false;
    };

    static void run(const std::shared_ptr<State>& state);
    // Under the state's lock: once the queue is empty after events were dropped, says how many, and takes
    // the client's events again.
    static void noteIfEmptied(State& state);

    std::shared_ptr<State> state_;
    // Not an OwnedThread: stopped from one of its own handlers it detaches, which an OwnedThread never does.
    std::thread thread_;
};

} // namespace skype
