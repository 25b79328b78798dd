#include "platform/OwnedThread.h"

#include <system_error>

namespace platform {

OwnedThread::~OwnedThread()
{
    stop();
}

bool OwnedThread::start(Body body, Wake wake)
{
    if (m_thread.joinable())
        return true;
    m_stop = std::stop_source();
    m_wake = std::move(wake);
    try {
        m_thread = std::thread([body = std::move(body), token = m_stop.get_token()] { body(token); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void OwnedThread::stop()
{
    if (!m_thread.joinable())
        return;
    m_stop.request_stop();
    if (m_wake)
        m_wake();
    m_thread.join();
}

} // namespace platform
