#include "channel/skype/SkypeEventDispatcher.h"

#include "common/FileLogger.h"

#include <algorithm>

namespace skype {

SkypeEventDispatcher::SkypeEventDispatcher() : state_(std::make_shared<State>())
{
    thread_ = std::thread([state = state_] { run(state); });
}

SkypeEventDispatcher::~SkypeEventDispatcher() { stop(); }

unsigned long SkypeEventDispatcher::advise(ISkypeEventSink* sink)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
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
    if (std::this_thread::get_id() != thread_.get_id())
        state_->changed.wait(lock, [&] { return state_->inFlight != cookie; });
    return true;
}

void SkypeEventDispatcher::post(SkypeEvent event)
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->stopping)
            return;
        state_->queue.push_back(std::move(event));
    }
    state_->changed.notify_all();
}

void SkypeEventDispatcher::stop()
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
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
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
        if (state->stopping)
            return;
        const SkypeEvent event = std::move(state->queue.front());
        state->queue.pop_front();
        // Sinks in the order they subscribed; the list is looked at anew before each one, so that a sink
        // that unsubscribed meanwhile is skipped.
        for (unsigned long last = 0;;) {
            const auto next = std::find_if(state->sinks.begin(), state->sinks.end(),
                                           [&](const auto& s) { return s.cookie > last; });
            if (next == state->sinks.end() || state->stopping)
                break;
            last = next->cookie;
            ISkypeEventSink* sink = next->sink;
            state->inFlight = last;
            lock.unlock();
            try {
                sink->Invoke(event);
            } catch (const std::exception& failure) {
                logger()->log(CFileLogger::error, "Exception: Skype event %d not handled: %s", event.dispatchId,
                              failure.what());
            } catch (...) {
                logger()->log(CFileLogger::error, "Exception: Skype event %d not handled", event.dispatchId);
            }
            lock.lock();
            state->inFlight = 0;
            state->changed.notify_all();
        }
    }
}

} // namespace skype
