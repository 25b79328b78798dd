/*
 * Runs one owned thread per object: the start functions launch the body with a token from a fresh
 * stop source and keep the wake function, and stop requests, wakes and joins. The joinable
 * std::thread is the only running flag, so a second start while one runs, and requestStop or stop
 * with none running, do nothing.
 */
#include "platform/OwnedThread.h"

#include <pthread.h>

namespace platform {

OwnedThread::~OwnedThread()
{
    stop();
}

bool OwnedThread::start(Body body, Wake wake, std::error_code* failure)
{
    try {
        startOrThrow(std::move(body), std::move(wake));
    } catch (const std::system_error& error) {
        if (failure)
            *failure = error.code();
        return false;
    }
    return true;
}

void OwnedThread::startOrThrow(Body body, Wake wake)
{
    if (m_thread.joinable())
        return;
    // A new source on each start, because the previous one may already have its stop requested,
    // which would end the next body at once.
    m_stop = std::stop_source();
    m_wake = std::move(wake);
    m_thread = std::thread([name = m_name, body = std::move(body), token = m_stop.get_token()] {
        if (name)
            ::pthread_setname_np(::pthread_self(), name);
        body(token);
    });
}

void OwnedThread::requestStop()
{
    if (m_thread.joinable())
        m_stop.request_stop();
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
