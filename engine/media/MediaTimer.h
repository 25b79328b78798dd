#pragma once

#include "common/MTCriticalSection.h"
#include "engine/media/IRTPCall.h"
#include "engine/media/RtpSendBatch.h"
#include "engine/media/SendContext.h"
#include "platform/OwnedThread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <vector>

// The one thread that drives every sending call: its ticks lie 5 ms apart against absolute deadlines
// (so the period does not drift with the work done in it), and each call gets a send tick on the ticks
// its packet time needs: every fourth for 20 ms. The first kSharedPhaseCalls of those calls share the
// same fourth, so that with a few dozen calls the thread wakes once per 20 ms and sends them together,
// as a sender sleeping to one deadline per packet time would; more calls are spread over the other
// ticks, so that no tick's burst of packets grows long. A tick's packets are gathered in one batch and
// leave together when its calls are done (RtpSendBatch). Calls join and leave through queued requests
// that take effect at the next wake-up. With no call to drive it sleeps until one joins: a gateway runs
// many idle channel processes side by side.
class MediaTimer {
public:
    static constexpr int kPeriodMs = 5;
    static constexpr int kSharedPhaseCalls = 32;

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
        // The call's ticks are those whose number on the current grid is `phase` modulo `every`.
        int every = 1;
        int phase = 0;
    };

    // Ticks between the send ticks a call asks for (its spacing in whole periods; 1 when none is asked).
    static int TicksApart(IRTPCall& call);
    // The phase a new call of `every` gets: the shared one while it has room, else the least used.
    int ChoosePhase(int every) const;
    // Follows a change of the call's spacing; a spacing its grid no longer fits gets every tick.
    static void FollowSpacing(Entry& entry);
    // The number of the first tick after `tick` that some call needs.
    std::int64_t NextTick(std::int64_t tick) const;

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
    RtpSendBatch batch;
    std::mutex parkLock;
    std::condition_variable parked;
    platform::OwnedThread thread{"vt-media-timer"};
};

// The process's media timer.
MediaTimer& GlobalMediaTimer();

bool AddSendingCall(MTObjects::THolder<IRTPCall> call);
bool RemoveSendingCall(MTObjects::THolder<IRTPCall> call);
