#include "platform/ModalLoop.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace platform {

struct ModalLoop::State {
    std::mutex mutex;
    std::condition_variable wakeup;
    std::deque<Task> queue;
    Task closeHandler;
    bool ended = false;
    int result = 0;
};

namespace {

constexpr int kCancelResult = 2;

} // namespace

bool ModalLoop::Handle::post(Task task) const
{
    if (!state_) {
        return false;
    }
    {
        std::lock_guard lock(state_->mutex);
        if (state_->ended) {
            return false; // the task dies with this frame, outside the lock
        }
        state_->queue.push_back(std::move(task));
    }
    state_->wakeup.notify_one();
    return true;
}

void ModalLoop::Handle::end(int result) const
{
    if (!state_) {
        return;
    }
    std::deque<Task> dropped; // destroyed after the lock is released: a task's captures may post again
    {
        std::lock_guard lock(state_->mutex);
        if (state_->ended) {
            return;
        }
        state_->ended = true;
        state_->result = result;
        dropped.swap(state_->queue);
    }
    state_->wakeup.notify_all();
}

bool ModalLoop::Handle::requestClose() const
{
    // The handler is read on the loop's thread, when the request is handled.
    return post([state = state_] {
        Task handler;
        {
            std::lock_guard lock(state->mutex);
            handler = state->closeHandler;
        }
        if (handler) {
            handler();
        } else {
            Handle(state).end(kCancelResult);
        }
    });
}

bool ModalLoop::Handle::ended() const
{
    if (!state_) {
        return true;
    }
    std::lock_guard lock(state_->mutex);
    return state_->ended;
}

ModalLoop::ModalLoop() : state_(std::make_shared<State>())
{
}

ModalLoop::~ModalLoop()
{
    end(kAbandoned);
    Task handler; // it may refer to the loop's owner, which is going away
    std::lock_guard lock(state_->mutex);
    handler.swap(state_->closeHandler);
}

void ModalLoop::setCloseHandler(Task handler)
{
    std::lock_guard lock(state_->mutex);
    state_->closeHandler = std::move(handler);
}

int ModalLoop::run()
{
    for (;;) {
        Task task;
        {
            std::unique_lock lock(state_->mutex);
            state_->wakeup.wait(lock, [this] { return state_->ended || !state_->queue.empty(); });
            if (state_->ended) {
                return state_->result;
            }
            task = std::move(state_->queue.front());
            state_->queue.pop_front();
        }
        task();
    }
}

} // namespace platform
