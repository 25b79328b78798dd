#pragma once

#include "platform/Export.h"

#include <functional>
#include <memory>

namespace platform {

// The message loop of a hidden dialog: a queue of tasks that `run` executes on the calling thread until
// the loop is ended. Any thread may post to it or end it through a `Handle`; a handle stays safe to use
// after the loop object is gone (posting then fails and ending does nothing), which is what lets another
// thread end a dialog that the loop's thread may be destroying at that moment.
class VT_API ModalLoop {
    struct State;

public:
    using Task = std::function<void()>;

    // Result of a loop that was destroyed before anyone ended it.
    static constexpr int kAbandoned = -1;

    class VT_API Handle {
    public:
        Handle() = default;
        // False when the loop has ended or is gone; the task is then dropped unrun.
        bool post(Task task) const;
        // The first end decides the loop's result; ending an ended loop does nothing. Tasks still queued
        // are dropped unrun.
        void end(int result) const;
        // Posts the close request: the loop's close handler runs on the loop's thread.
        bool requestClose() const;
        bool ended() const;
        explicit operator bool() const { return state_ != nullptr; }

    private:
        friend class ModalLoop;
        explicit Handle(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    ModalLoop();
    ~ModalLoop(); // ends the loop (kAbandoned) when nobody has
    ModalLoop(const ModalLoop&) = delete;
    ModalLoop& operator=(const ModalLoop&) = delete;

    // What a close request does; by default the loop ends with 2 (the cancel result).
    void setCloseHandler(Task handler);

    // Runs posted tasks on the calling thread until the loop is ended, and returns the end's result;
    // at once when it has ended already. One thread runs a loop.
    int run();

    Handle handle() const { return Handle(state_); }
    bool post(Task task) const { return handle().post(std::move(task)); }
    void end(int result) const { handle().end(result); }
    bool ended() const { return handle().ended(); }

private:
    std::shared_ptr<State> state_;
};

} // namespace platform
