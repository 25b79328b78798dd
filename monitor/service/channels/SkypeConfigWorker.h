#pragma once

#include "platform/OwnedThread.h"
#include "platform/WakeupFd.h"

#include <atomic>
#include <functional>
#include <memory>

namespace monitor {

class IChannel;

// The Skype-account configuration dialog's worker: it starts the channel in configuration mode, waits
// until the channel's Skype client ends or the dialog cancels, and then stops the channel gracefully.
//
// Threads: the worker thread runs the channel's start, the wait and the stop, and tells the dialog what
// happens only through `post`, which must hand the news to the dialog's thread and return at once (it
// never waits for that thread). `cancel` and `ended` may be called on any thread. The owner's destructor
// cancels and joins, so the worker never outlives the dialog and the channel is stopped before it goes.
class CSkypeConfigWorker {
public:
    enum class News {
        connecting, // the channel runs in configuration mode and its client is watched
        ended,      // the worker has done its work (the channel stopped when it had started it)
    };
    using Post = std::function<void(News)>;

    CSkypeConfigWorker(std::shared_ptr<IChannel> channel, Post post);
    ~CSkypeConfigWorker();
    CSkypeConfigWorker(const CSkypeConfigWorker&) = delete;
    CSkypeConfigWorker& operator=(const CSkypeConfigWorker&) = delete;

    // Ends the wait for the client (also before it began); the channel is then stopped.
    void cancel() { m_cancel.raise(); }
    bool ended() const { return m_ended; }

private:
    void run();

    std::shared_ptr<IChannel> m_channel;
    Post m_post;
    platform::WakeupFd m_cancel;
    std::atomic<bool> m_ended{false};
    platform::OwnedThread m_thread; // last: it is stopped before anything it uses goes
};

} // namespace monitor
