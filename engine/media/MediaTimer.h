#pragma once

#include "common/MTCriticalSection.h"
#include "engine/media/IRTPCall.h"
#include "engine/media/SendContext.h"

#include <atomic>
#include <thread>
#include <vector>

// The one thread that drives every sending call: it wakes every 5 ms against absolute deadlines
// (so the period does not drift with the work done in it) and gives each call a send tick. Calls
// join and leave through queued requests that take effect at the next wake-up.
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

private:
    struct Entry {
        MTObjects::THolder<IRTPCall> call;
        SendContext context;
    };

    void ApplyChanges();
    void Run();

    MTObjects::CriticalSection lock;
    std::vector<MTObjects::THolder<IRTPCall>> toAdd;
    std::vector<MTObjects::THolder<IRTPCall>> toRemove;
    std::atomic<bool> changed{false};
    std::atomic<bool> stop{false};
    std::vector<Entry> entries;
    std::atomic<int> activeCount{0};
    std::thread thread;
};

// The process's media timer.
MediaTimer& GlobalMediaTimer();

bool AddSendingCall(MTObjects::THolder<IRTPCall> call);
bool RemoveSendingCall(MTObjects::THolder<IRTPCall> call);
