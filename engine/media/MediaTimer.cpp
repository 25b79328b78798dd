#include "engine/media/MediaTimer.h"

#include "engine/media/EngineClock.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>

namespace {

bool Contains(const std::vector<MTObjects::THolder<IRTPCall>>& list, IRTPCall* call)
{
    return std::any_of(list.begin(), list.end(), [call](const auto& held) { return held.Get() == call; });
}

void Erase(std::vector<MTObjects::THolder<IRTPCall>>& list, IRTPCall* call)
{
    list.erase(std::remove_if(list.begin(), list.end(), [call](const auto& held) { return held.Get() == call; }),
               list.end());
}

void AddMs(timespec& at, std::int64_t ms)
{
    const std::int64_t ns = at.tv_nsec + ms % 1000 * 1000000;
    at.tv_sec += static_cast<time_t>(ms / 1000 + ns / 1000000000);
    at.tv_nsec = static_cast<long>(ns % 1000000000);
}

std::int64_t DiffMs(const timespec& a, const timespec& b)
{
    return (static_cast<std::int64_t>(a.tv_sec) - b.tv_sec) * 1000 + (a.tv_nsec - b.tv_nsec) / 1000000;
}

// Now, moved to the middle of its millisecond, so that the ticks' due times (5 ms apart) each fall
// well inside the millisecond the calls' clocks read for them.
timespec MidMillisecondNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    now.tv_nsec = now.tv_nsec / 1000000L * 1000000L + 500000L;
    return now;
}

// A timer that fell this far behind (a stopped process, an overloaded machine) skips the ticks it
// missed instead of firing back-to-back; the send ticks catch up by the clock anyway.
constexpr std::int64_t kMaxLagMs = 100;

} // namespace

MediaTimer::~MediaTimer()
{
    Stop();
}

bool MediaTimer::Add(const MTObjects::THolder<IRTPCall>& call)
{
    if (call.IsNullOrInvalid())
        return false;
    MTObjects::CriticalSectionLocker locker(lock);
    if (!Contains(toAdd, call.Get()))
        toAdd.push_back(call);
    Erase(toRemove, call.Get());
    changed.store(true, std::memory_order_release);
    Wake();
    return true;
}

bool MediaTimer::Remove(const MTObjects::THolder<IRTPCall>& call)
{
    if (!call)
        return true;
    std::vector<MTObjects::THolder<IRTPCall>> dropped;
    {
        MTObjects::CriticalSectionLocker locker(lock);
        if (!Contains(toRemove, call.Get()))
            toRemove.push_back(call);
        for (auto& held : toAdd)
            if (held.Get() == call.Get())
                dropped.push_back(std::move(held));
        Erase(toAdd, nullptr);
        changed.store(true, std::memory_order_release);
    }
    // A call added and removed while the thread sleeps is let go at once.
    Wake();
    return true;
}

void MediaTimer::ApplyChanges()
{
    // Holders taken out of the lists are released after the lock is left.
    std::vector<MTObjects::THolder<IRTPCall>> adding;
    std::vector<MTObjects::THolder<IRTPCall>> removing;
    {
        MTObjects::CriticalSectionLocker locker(lock);
        adding.swap(toAdd);
        removing.swap(toRemove);
        changed.store(false, std::memory_order_release);
    }
    std::vector<Entry> released;
    for (const auto& call : removing) {
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&call](const Entry& entry) { return entry.call.Get() == call.Get(); });
        if (it != entries.end()) {
            released.push_back(std::move(*it));
            entries.erase(it);
        }
    }
    for (const auto& call : adding) {
        const bool present = std::any_of(entries.begin(), entries.end(),
                                         [&call](const Entry& entry) { return entry.call.Get() == call.Get(); });
        if (present)
            continue;
        Entry entry;
        entry.call = call;
        call->FillSendContext(&entry.context);
        entry.context.batch = &batch;
        entry.every = TicksApart(*call.Get());
        entry.phase = ChoosePhase(entry.every);
        entries.push_back(std::move(entry));
    }
    activeCount.store(static_cast<int>(entries.size()), std::memory_order_release);
}

int MediaTimer::TicksApart(IRTPCall& call)
{
    const int spacing = call.SendTickSpacingMs();
    return spacing > 0 && spacing % kPeriodMs == 0 ? spacing / kPeriodMs : 1;
}

int MediaTimer::ChoosePhase(int every) const
{
    std::vector<int> calls(static_cast<std::size_t>(every), 0);
    for (const Entry& entry : entries)
        if (entry.every == every)
            ++calls[static_cast<std::size_t>(entry.phase)];
    if (calls[0] < kSharedPhaseCalls)
        return 0;
    return static_cast<int>(std::min_element(calls.begin(), calls.end()) - calls.begin());
}

void MediaTimer::FollowSpacing(Entry& entry)
{
    const int every = TicksApart(*entry.call.Get());
    if (every == entry.every)
        return;
    // The call's grid started on one of its ticks; the ticks of a spacing that divides the old one
    // still hold all of its slots' ends.
    const bool fits = entry.every % every == 0;
    entry.every = fits ? every : 1;
    entry.phase = fits ? entry.phase % every : 0;
}

std::int64_t MediaTimer::NextTick(std::int64_t tick) const
{
    // How many ticks after the next one the soonest call's next tick comes.
    std::int64_t wait = entries.empty() ? 0 : std::numeric_limits<std::int64_t>::max();
    for (const Entry& entry : entries) {
        wait = std::min<std::int64_t>(wait, ((entry.phase - (tick + 1)) % entry.every + entry.every) % entry.every);
        if (wait == 0)
            break;
    }
    return tick + 1 + wait;
}

void MediaTimer::Wake()
{
    // Taking the lock orders the wake-up after the sleeper's last look at the flags.
    { std::lock_guard<std::mutex> guard(parkLock); }
    parked.notify_all();
}

bool MediaTimer::WaitForCalls(const std::stop_token& stop)
{
    std::unique_lock<std::mutex> guard(parkLock);
    parked.wait(guard, [&] { return stop.stop_requested() || changed.load(std::memory_order_acquire); });
    return !stop.stop_requested();
}

void MediaTimer::Run(std::stop_token stop)
{
    timespec deadline = MidMillisecondNow();
    std::int64_t tick = 0; // the number of the tick at `deadline` on the current grid
    while (!stop.stop_requested()) {
        if (changed.load(std::memory_order_acquire))
            ApplyChanges();
        if (entries.empty()) {
            if (!WaitForCalls(stop))
                break;
            ApplyChanges();
            // A new schedule from the first call on.
            deadline = MidMillisecondNow();
            tick = 0;
        }

        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
        wakeCount.fetch_add(1, std::memory_order_relaxed);
        // Every call of this tick is given the tick's due time, not the time its turn came: a call that
        // read the clock itself started its send grid wherever the calls before it had pushed the clock
        // (a millisecond or two into the tick), and on each later tick that ran faster its slot was found
        // one millisecond short of due and went out a whole tick late.
        const std::int64_t tickMs = EngineClockMsAt(deadline);
        for (Entry& entry : entries) {
            FollowSpacing(entry);
            if (tick % entry.every != entry.phase)
                continue;
            entry.call->RefreshSendContext(&entry.context);
            // A call made after this tick was due starts with its next one.
            const std::int64_t elapsed = entry.call->ElapsedMsAt(tickMs);
            if (elapsed >= 0)
                entry.call->SendTick(elapsed, &entry.context);
        }
        // The tick's packets leave together, while its calls are still held.
        batch.Flush();

        const std::int64_t next = NextTick(tick);
        AddMs(deadline, (next - tick) * kPeriodMs);
        tick = next;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::int64_t lagMs = DiffMs(now, deadline);
        // Whole periods are skipped, so the ticks stay on the grid the sending calls' slots are on, up to
        // the first tick after them that a call needs: the thread wakes for no tick without one.
        if (lagMs > kMaxLagMs) {
            const std::int64_t resume = NextTick(tick + lagMs / kPeriodMs - 1);
            AddMs(deadline, (resume - tick) * kPeriodMs);
            tick = resume;
        }
    }
}

bool MediaTimer::Start()
{
    return thread.start([this](std::stop_token stop) { Run(stop); }, [this] { Wake(); });
}

void MediaTimer::Stop()
{
    thread.stop();
    ApplyChanges();
}

int MediaTimer::ActiveCount() const
{
    return activeCount.load(std::memory_order_acquire);
}

std::uint64_t MediaTimer::WakeCount() const
{
    return wakeCount.load(std::memory_order_relaxed);
}

MediaTimer& GlobalMediaTimer()
{
    // Never destroyed, like the registry: late releases at process exit still find it.
    static MediaTimer* timer = new MediaTimer();
    return *timer;
}

bool AddSendingCall(MTObjects::THolder<IRTPCall> call)
{
    return GlobalMediaTimer().Add(call);
}

bool RemoveSendingCall(MTObjects::THolder<IRTPCall> call)
{
    return GlobalMediaTimer().Remove(call);
}
