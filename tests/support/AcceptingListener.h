#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vt_test {

// Takes every connection of a listening socket in at once on a thread of its own, as the gateway's own
// listeners do, and hands them out in order: a channel or the service sends only to a listener that has
// taken its connection.
class AcceptingListener {
public:
    // Owns `listening` (a socket that listens already); -1 for none.
    explicit AcceptingListener(int listening);
    ~AcceptingListener();
    AcceptingListener(const AcceptingListener&) = delete;
    AcceptingListener& operator=(const AcceptingListener&) = delete;

    // The next connection taken in, now the caller's; -1 when none came within the deadline.
    int next(std::chrono::milliseconds deadline);
    // A connection taken in waits for next().
    bool pending() const;

private:
    void acceptAll();

    int m_listening = -1;
    int m_stop[2] = {-1, -1}; // closing the write end ends the thread
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<int> m_accepted;
    std::thread m_thread;
};

} // namespace vt_test
