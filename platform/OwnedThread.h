#pragma once

#include "platform/Export.h"

#include <functional>
#include <stop_token>
#include <system_error>
#include <thread>

namespace platform {

// One long-lived thread owned by one object. `start` runs the body with a stop token; `stop` requests the
// stop, calls the wake function the owner supplied (so a thread blocked in a wait, a read or a poll looks
// at the token again) and joins. The destructor stops, so the thread never outlives its owner.
//
// Threads: `start`, `requestStop` and `stop` are called by the owner, never from the owned thread itself,
// and not at the same time from two threads; the wake function runs on the thread that calls `stop`.
class VT_API OwnedThread {
public:
    using Body = std::function<void(std::stop_token)>;
    using Wake = std::function<void()>;

    OwnedThread() = default;
    // A thread that carries `name` (at most 15 characters, a literal), so that the process's threads can be
    // told apart in /proc, top and a debugger.
    explicit OwnedThread(const char* name) : m_name(name) {}
    ~OwnedThread();
    OwnedThread(const OwnedThread&) = delete;
    OwnedThread& operator=(const OwnedThread&) = delete;

    // Starts the thread unless one runs. False when the thread cannot be made; `failure`, when given, then
    // says why.
    bool start(Body body, Wake wake = {}, std::error_code* failure = nullptr);
    // As `start`, but a thread that cannot be made throws std::system_error, as making a std::thread does:
    // for owners that cannot exist without their thread.
    void startOrThrow(Body body, Wake wake = {});
    // Requests the stop without waking or joining: an owner of several threads that share one wake-up asks
    // them all first, so that none wakes to find its own stop not yet asked. `stop` still wakes and joins.
    void requestStop();
    // Requests the stop, wakes the thread and joins it; nothing when no thread runs.
    void stop();
    bool running() const { return m_thread.joinable(); }

private:
    const char* m_name = nullptr;
    std::stop_source m_stop;
    Wake m_wake;
    std::thread m_thread;
};

} // namespace platform
