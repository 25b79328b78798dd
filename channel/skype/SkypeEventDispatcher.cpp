/*
 * Runs one worker thread that takes queued client events in order and calls every subscribed sink
 * with the lock released, recording the running sink's cookie so that unadvise can wait for it.
 * post merges repeated status events and applies the drop bound, dropFrom purges an ended
 * connection's events, and stop clears the queue and joins or detaches the thread. All shared
 * fields live in a State held by shared pointer that the thread also owns, so a detached thread
 * keeps its state after the dispatcher is destroyed.
 */
#include "channel/skype/SkypeEventDispatcher.h"

#include "common/FileLogger.h"

#include <algorithm>
#include <pthread.h>

namespace skype {

SkypeEventDispatcher::SkypeEventDispatcher() : state_(std::make_shared<State>())
{
    // The lambda holds its own copy of the shared pointer, so State outlives the dispatcher when
    // stop had to detach the thread.
    thread_ = std::thread([state = state_] {
        ::pthread_setname_np(::pthread_self(), "vt-skype-events");
        run(state);
    });
}

SkypeEventDispatcher::~SkypeEventDispatcher() { stop(); }

unsigned long SkypeEventDispatcher::advise(ISkypeEventSink* sink)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Cookies start at 1 and only grow, so 0 never names a sink, and the vector stays sorted by
    // cookie, which run relies on when it searches for the first cookie above the last one called.
    const unsigned long cookie = state_->nextCookie++;
    state_->sinks.push_back({cookie, sink});
    return cookie;
}

bool SkypeEventDispatcher::unadvise(unsigned long cookie)
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    auto& sinks = state_->sinks;
    const auto found = std::find_if(sinks.begin(), sinks.end(), [&](const auto& s) { return s.cookie == cookie; });
    if (found == sinks.end())
        return false;
    sinks.erase(found);
    // On the dispatch thread itself the wait would never end, because inFlight is cleared only
    // after the running handler, the caller, returns.
    if (std::this_thread::get_id() != thread_.get_id())
        state_->changed.wait(lock, [&] { return state_->inFlight != cookie; });
    return true;
}

namespace {

// A status that only the latest value of matters.
bool replacesEarlier(const SkypeEvent& event)
{
    return event.dispatchId == SkypeEvent::kConnectionStatus || event.dispatchId == SkypeEvent::kUserStatus;
}

} // namespace

void SkypeEventDispatcher::post(SkypeEvent event, Source source)
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        auto& queue = state_->queue;
        if (state_->stopping)
            return;
        bool replaced = false;
        // At most one earlier event of the same source and kind is removed and the new one goes to
        // the back, so a stream of status changes keeps one queued entry per source and kind.
        if (replacesEarlier(event)) {
            const auto earlier = std::find_if(queue.begin(), queue.end(), [&](const State::Queued& queued) {
                return queued.source == source && queued.event.dispatchId == event.dispatchId;
            });
            if (earlier != queue.end()) {
                queue.erase(earlier);
                replaced = true;
            }
        }
        // Events from source 0 and replacements always get in; for example with 10000 queued a
        // client event sets dropped to 1 and logs once, and every later client event is refused
        // until noteIfEmptied sees an empty queue and resets dropped.
        if (source != 0 && !replaced && (state_->dropped > 0 || queue.size() >= kMaxQueued)) {
            if (state_->dropped++ == 0)
                logger()->log(CFileLogger::warning,
                              "Skype client sends events faster than they are handled: %zu waiting, new ones dropped",
                              queue.size());
            return;
        }
        queue.push_back({std::move(event), source});
    }
    state_->changed.notify_all();
}

void SkypeEventDispatcher::dropFrom(Source source)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto& queue = state_->queue;
    queue.erase(std::remove_if(queue.begin(), queue.end(),
                               [&](const State::Queued& queued) { return queued.source == source; }),
                queue.end());
    // Purging can empty the queue, so the end of the dropping phase is checked here as well as in
    // run.
    noteIfEmptied(*state_);
}

void SkypeEventDispatcher::noteIfEmptied(State& state)
{
    if (!state.queue.empty() || state.dropped == 0)
        return;
    logger()->log(CFileLogger::warning, "Skype event queue emptied: %zu events of the client were dropped",
                  state.dropped);
    state.dropped = 0;
}

void SkypeEventDispatcher::stop()
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
        // Setting stopping under the lock makes post refuse new events and run leave at its next
        // check; the cleared queue means no undelivered event is handed out.
        state_->queue.clear();
    }
    state_->changed.notify_all();
    if (!thread_.joinable())
        return;
    if (std::this_thread::get_id() == thread_.get_id())
        thread_.detach(); // stopped by one of its own handlers: the thread ends when that handler returns
    else
        thread_.join();
}

void SkypeEventDispatcher::run(const std::shared_ptr<State>& state)
{
    // The lock is held for the whole loop except while a sink runs.
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
        if (state->stopping)
            return;
        // The event is moved out and popped before delivery so that post and dropFrom may change
        // the queue while sinks run.
        const SkypeEvent event = std::move(state->queue.front().event);
        state->queue.pop_front();
        noteIfEmptied(*state);
        // Sinks in the order they subscribed; the list is looked at anew before each one, so that a sink
        // that unsubscribed meanwhile is skipped.
        for (unsigned long last = 0;;) {
            // Searching by cookie instead of keeping an iterator copes with sinks erased or added
            // while the lock was released; a sink advised during this event has a higher cookie
            // and is called for it too.
            const auto next = std::find_if(state->sinks.begin(), state->sinks.end(),
                                           [&](const auto& s) { return s.cookie > last; });
            if (next == state->sinks.end() || state->stopping)
                break;
            last = next->cookie;
            ISkypeEventSink* sink = next->sink;
            state->inFlight = last;
            // The lock is released around the handler so that a sink may itself post, advise,
            // unadvise or stop.
            lock.unlock();
            // Exceptions are logged and swallowed so that one failing sink neither skips the
            // remaining sinks nor ends the thread.
            try {
                sink->Invoke(event);
            } catch (const std::exception& failure) {
                logger()->log(CFileLogger::error, "Exception: Skype event %d not handled: %s", event.dispatchId,
                              failure.what());
            } catch (...) {
                logger()->log(CFileLogger::error, "Exception: Skype event %d not handled", event.dispatchId);
            }
            lock.lock();
            // Clearing inFlight and notifying wakes an unadvise that waits for this sink's handler
            // to return.
            state->inFlight = 0;
            state->changed.notify_all();
        }
    }
}

} // namespace skype
