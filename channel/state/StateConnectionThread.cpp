#include "channel/state/StateConnectionThread.h"

#include "channel/state/TolvaneMonSockComm.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTick = std::chrono::seconds(1);

// Set on the serving thread: its own queueing needs no wake-up. A record it queues while serving goes
// out in the same pass when its connection comes later in the list, else at the next tick (within 1 s).
thread_local bool t_serving = false;

std::mutex g_sharedMutex;
std::weak_ptr<CStateConnectionThread> g_shared;

} // namespace

std::shared_ptr<CStateConnectionThread> CStateConnectionThread::acquire(std::error_code& failure)
{
    std::lock_guard<std::mutex> guard(g_sharedMutex);
    std::shared_ptr<CStateConnectionThread> thread = g_shared.lock();
    if (thread)
        return thread;
    thread = std::make_shared<CStateConnectionThread>();
    CStateConnectionThread* self = thread.get();
    if (!self->m_wakeup.valid()) {
        failure.assign(errno, std::generic_category());
        return nullptr;
    }
    if (!thread->m_thread.start([self](std::stop_token) { self->run(); },
                                [self] {
                                    self->m_stop.store(true);
                                    self->m_wakeup.raise();
                                },
                                &failure))
        return nullptr;
    g_shared = thread;
    return thread;
}

CStateConnectionThread::CStateConnectionThread() = default;

CStateConnectionThread::~CStateConnectionThread()
{
    m_thread.stop();
}

void CStateConnectionThread::add(CTolvaneMonSockComm* connection)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_connections.push_back(connection);
}

void CStateConnectionThread::remove(CTolvaneMonSockComm* connection)
{
    std::unique_lock<std::mutex> guard(m_mutex);
    std::erase(m_connections, connection);
    m_served.wait(guard, [&] { return m_serving != connection; });
}

void CStateConnectionThread::wake()
{
    if (t_serving)
        return;
    // One raise until the thread has taken it: a burst of changes costs it one wake-up.
    if (!m_wakePending.exchange(true))
        m_wakeup.raise();
}

void CStateConnectionThread::run()
{
    t_serving = true;
    // Seen in the process's thread list (top -H, /proc/<pid>/task/*/comm).
    ::pthread_setname_np(::pthread_self(), "vt-state-conn");
    // Every connection's periodic step falls on this one grid, so they all share one wake-up.
    Clock::time_point tick = Clock::now() + kTick;
    for (;;) {
        // Rounded up: a wait that ends before the tick would only wait again.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(tick - Clock::now()).count();
        const platform::WakeupFd::Wait woke = m_wakeup.waitFor(-1, 0, left > 0 ? static_cast<int>(left) : 0);
        if (m_stop.load())
            return;
        if (woke == platform::WakeupFd::Wait::Raised)
            m_wakeup.clear();
        else if (woke == platform::WakeupFd::Wait::Failed)
            std::this_thread::sleep_until(tick); // not a busy loop while the wait cannot be made
        // Taken after the clear and before the records are looked at, however the wait ended: a change
        // queued from now on raises the descriptor again, and none waits for the tick.
        m_wakePending.exchange(false);
        const Clock::time_point now = Clock::now();
        const bool ticked = now >= tick;
        // Ticks missed while a send waited are skipped, not made up in a burst.
        while (tick <= now)
            tick += kTick;
        serveAll(ticked);
    }
}

void CStateConnectionThread::serveAll(bool tick)
{
    std::unique_lock<std::mutex> guard(m_mutex);
    // A connection may come or go while another is served: walk a copy, serve only those still there.
    m_pass.assign(m_connections.begin(), m_connections.end());
    for (CTolvaneMonSockComm* connection : m_pass) {
        if (std::find(m_connections.begin(), m_connections.end(), connection) == m_connections.end())
            continue;
        m_serving = connection;
        guard.unlock();
        connection->serve(tick);
        guard.lock();
        m_serving = nullptr;
        m_served.notify_all();
    }
}
