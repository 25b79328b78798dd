/*
 * Queues channels for a graceful stop and runs the stops one at a time on a worker thread that the
 * first post starts. `post`, `close` and the worker share `m_waiting` and `m_closing` under
 * `m_lock`.
 */
#include "monitor/service/manager/ChannelStopWorker.h"

#include "monitor/service/channels/TolvaneObj.h"

#include <pthread.h>

#include <algorithm>

namespace monitor {

CChannelStopWorker::~CChannelStopWorker()
{
    close();
}

bool CChannelStopWorker::post(std::shared_ptr<CTolvaneObj> channel)
{
    {
        std::lock_guard lock(m_lock);
        // The duplicate check compares pointers, so a channel already waiting is not queued twice.
        if (m_closing || std::find(m_waiting.begin(), m_waiting.end(), channel) != m_waiting.end())
            return false;
        m_waiting.push_back(std::move(channel));
        if (!m_thread.running())
            m_thread.startOrThrow([this](std::stop_token) { run(); });
    }
    m_changed.notify_one();
    return true;
}

void CChannelStopWorker::close()
{
    std::deque<std::shared_ptr<CTolvaneObj>> dropped;
    {
        std::lock_guard lock(m_lock);
        m_closing = true;
        // The waiting stops are moved out under the lock and released only when close returns.
        dropped.swap(m_waiting);
    }
    m_changed.notify_one();
    // No post starts the worker once closing is set, so the thread is not started while it is stopped here.
    m_thread.stop();
}

void CChannelStopWorker::run()
{
    ::pthread_setname_np(::pthread_self(), "vt-chan-stop");
    for (;;) {
        std::shared_ptr<CTolvaneObj> channel;
        {
            std::unique_lock lock(m_lock);
            m_changed.wait(lock, [this] { return m_closing || !m_waiting.empty(); });
            // Closing takes precedence over waiting entries, so the worker exits without running
            // them.
            if (m_closing)
                return;
            channel = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        channel->process()->stopGracefully();
    }
}

} // namespace monitor
