#pragma once

#include "platform/OwnedThread.h"
#include "platform/WakeupFd.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

class CTolvaneMonSockComm;

// The one thread that serves every state connection of the process: it sends the records they queue and,
// on one shared tick a second, their heartbeats or reconnect attempts. A channel's two connections then cost
// one wake-up a second between them, not one each.
//
// Sharing is bounded: the thread waits on one socket at most for a connect to 127.0.0.1 (answered at once
// unless the listener's backlog is full) or for one record's send wait. A reader that stuck delays the
// other connection's records by that bound once and is then dropped; its reconnect starts with empty
// buffers, so it cannot hold the thread again until it has fallen behind anew.
//
// An idle channel wakes only for this tick, so the tick does as little as it can: one poll that ends at
// the tick, the heartbeats sent straight from the records, nothing allocated.
class CStateConnectionThread {
public:
    // The process's thread, made and started on first use; it ends when the last holder lets it go.
    // Nothing when the thread cannot be made; `failure` then says why.
    static std::shared_ptr<CStateConnectionThread> acquire(std::error_code& failure);

    CStateConnectionThread();
    ~CStateConnectionThread();
    CStateConnectionThread(const CStateConnectionThread&) = delete;
    CStateConnectionThread& operator=(const CStateConnectionThread&) = delete;

    // A started connection, served from the next tick on.
    void add(CTolvaneMonSockComm* connection);
    // Returns once the thread no longer serves the connection and never will again.
    void remove(CTolvaneMonSockComm* connection);
    // A connection queued a record or asked for its close.
    void wake();

private:
    void run();
    void serveAll(bool tick);

    platform::OwnedThread m_thread;
    // Raised by `wake` (once until the thread takes it) and by the stop.
    platform::WakeupFd m_wakeup;
    std::atomic<bool> m_wakePending{false};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex; // what follows
    std::condition_variable m_served;
    std::vector<CTolvaneMonSockComm*> m_connections;
    CTolvaneMonSockComm* m_serving = nullptr;
    // The connections of one pass; the thread's own, its room kept from pass to pass.
    std::vector<CTolvaneMonSockComm*> m_pass;
};
