#pragma once

#include "monitor/service/channels/IChannelProcess.h"

#include <mutex>
#include <utility>

namespace monitor {

// A channel's processes, held under the channel's process lock for as long as this lives: no other
// operation on them, from any thread, runs meanwhile. Keep one for one operation, or for a few that belong
// together, and never while waiting for another thread. Empty only from a try that found them busy.
class LockedChannelProcess {
public:
    LockedChannelProcess() = default;
    LockedChannelProcess(std::unique_lock<std::recursive_mutex> lock, IChannelProcess& process)
        : m_lock(std::move(lock)), m_process(m_lock.owns_lock() ? &process : nullptr)
    {
    }

    explicit operator bool() const { return m_process != nullptr; }
    IChannelProcess* operator->() const { return m_process; }
    IChannelProcess& operator*() const { return *m_process; }

private:
    std::unique_lock<std::recursive_mutex> m_lock;
    IChannelProcess* m_process = nullptr;
};

} // namespace monitor
