/*
 * Runs a thread that accepts connections on a listening socket into a locked queue, and next()
 * hands them out in arrival order. A pipe lets the destructor wake the thread's poll and stop it.
 * Connections nobody took, and the listening socket, are closed at destruction.
 */
#include "AcceptingListener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace vt_test {

AcceptingListener::AcceptingListener(int listening) : m_listening(listening)
{
    // With no socket, no thread is started, and next() just waits out its deadline.
    if (m_listening < 0)
        return;
    if (::pipe2(m_stop, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    m_thread = std::thread([this] { acceptAll(); });
}

AcceptingListener::~AcceptingListener()
{
    // Closing the write end makes the read end readable (end of file), which ends the poll loop.
    // Only then can join() return.
    if (m_thread.joinable()) {
        ::close(m_stop[1]);
        m_thread.join();
        ::close(m_stop[0]);
    }
    // Connections still queued belong to the listener, so it closes them.
    for (const int fd : m_accepted)
        ::close(fd);
    if (m_listening >= 0)
        ::close(m_listening);
}

void AcceptingListener::acceptAll()
{
    for (;;) {
        pollfd entries[2] = {{m_listening, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Stop is checked before accepting, so connections still waiting when the stop comes are
        // never accepted.
        if (entries[1].revents != 0)
            return;
        const int fd = ::accept4(m_listening, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept, such as a peer that went away, does not end the thread; it polls again.
        if (fd < 0)
            continue;
        std::lock_guard lock(m_lock);
        m_accepted.push_back(fd);
        m_changed.notify_all();
    }
}

int AcceptingListener::next(std::chrono::milliseconds deadline)
{
    std::unique_lock lock(m_lock);
    // The predicate guards against spurious wake-ups. -1 means the deadline passed with the queue
    // still empty.
    if (!m_changed.wait_for(lock, deadline, [this] { return !m_accepted.empty(); }))
        return -1;
    const int fd = m_accepted.front();
    m_accepted.pop_front();
    return fd;
}

bool AcceptingListener::pending() const
{
    std::lock_guard lock(m_lock);
    return !m_accepted.empty();
}

} // namespace vt_test
