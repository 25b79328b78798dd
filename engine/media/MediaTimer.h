#pragma once

#include "common/MTCriticalSection.h"
#include "engine/media/IRTPCall.h"
#include "engine/media/SendContext.h"
#include "platform/OwnedThread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <vector>

// The one thread that drives every sending call: it wakes every 5 ms against absolute deadlines
// (so the period does not drift with the work done in it) and gives each call a send tick. Calls
// join and leave through queued requests that take effect at the next wake-up. With no call to
// drive it sleeps until one joins: a gateway runs many idle channel processes side by side.
class MediaTimer {
public:
    static constexpr int kPeriodMs = 5;

    MediaTimer() = default;
    ~MediaTimer();
    MediaTimer(const MediaTimer&) = delete;
    MediaTimer& operator=(const MediaTimer&) = delete;

    // False when the holder is empty or not valid.
    bool Add(const MTObjects::THolder<IRTPCall>& call);
    bool Remove(const MTObjects::THolder<IRTPCall>& call);

    // True when the thread runs (also when it already ran).
    bool Start();
    // Joins the thread; requests still queued are applied, so removed calls are let go.
    void Stop();

    // Calls in the thread's list (read after Stop, or from the timer thread).
    int ActiveCount() const;
    // Send ticks the thread has run, over all its starts.
    std::uint64_t WakeCount() const;

private:
    struct Entry {
        MTObjects::THolder<IRTPCall> call;
        SendContext context;
    };

    void ApplyChanges();
    // Wakes the thread if it sleeps for want of calls.
    void Wake();
    // Sleeps while there is no call and no request; false when the thread is to stop.
    bool WaitForCalls(const std::stop_token& stop);
    void Run(std::stop_token stop);

    MTObjects::CriticalSection lock;
    std::vector<MTObjects::THolder<IRTPCall>> toAdd;
    std::vector<MTObjects::THolder<IRTPCall>> toRemove;
    std::atomic<bool> changed{false};
    std::vector<Entry> entries;
    std::atomic<int> activeCount{0};
    std::atomic<std::uint64_t> wakeCount{0};
    std::mutex parkLock;
    std::condition_variable parked;
    platform::OwnedThread thread;
};

// The process's media timer.
MediaTimer& GlobalMediaTimer();

bool AddSendingCall(MTObjects::THolder<IRTPCall> call);
bool RemoveSendingCall(MTObjects::THolder<IRTPCall> call);
