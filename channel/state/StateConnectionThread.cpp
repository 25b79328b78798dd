#include "channel/state/StateConnectionThread.h"

#include "channel/state/TolvaneMonSockComm.h"

#include <pthread.h>

#include <algorithm>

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
    if (!thread->m_thread.start([self](std::stop_token) { self->run(); },
                                [self] {
                                    {
                                        std::lock_guard<std::mutex> lock(self->m_mutex);
                                        self->m_stop = true;
                                    }
                                    self->m_work.notify_all();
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
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_woken = true;
    }
    m_work.notify_one();
}

void CStateConnectionThread::run()
{
    t_serving = true;
    // Seen in the process's thread list (top -H, /proc/<pid>/task/*/comm).
    ::pthread_setname_np(::pthread_self(), "vt-state-conn");
    // Every connection's periodic step falls on this one grid, so they all share one wake-up.
    Clock::time_point tick = Clock::now() + kTick;
    std::unique_lock<std::mutex> guard(m_mutex);
    for (;;) {
        m_work.wait_until(guard, tick, [this] { return m_stop || m_woken; });
        if (m_stop)
            return;
        m_woken = false;
        const Clock::time_point now = Clock::now();
        const bool ticked = now >= tick;
        // Ticks missed while a send waited are skipped, not made up in a burst.
        while (tick <= now)
            tick += kTick;
        guard.unlock();
        serveAll(ticked);
        guard.lock();
    }
}

void CStateConnectionThread::serveAll(bool tick)
{
    std::unique_lock<std::mutex> guard(m_mutex);
    // A connection may come or go while another is served: walk a copy, serve only those still there.
    const std::vector<CTolvaneMonSockComm*> connections = m_connections;
    for (CTolvaneMonSockComm* connection : connections) {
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
