#include "channel/audio/CaptureReactor.h"

#include <sys/epoll.h>

#include <cerrno>

namespace {

constexpr int kEventsPerWait = 64;

} // namespace

CCaptureReactor& CCaptureReactor::instance()
{
    // Never destroyed: bridges released while the process exits still find it.
    static CCaptureReactor* reactor = new CCaptureReactor();
    return *reactor;
}

CCaptureReactor::CCaptureReactor() : m_epoll(epoll_create1(EPOLL_CLOEXEC))
{
    m_guestOfEngine = m_epoll.valid() && AddMediaReceiveGuest(m_epoll.get(), this);
}

std::uint64_t CCaptureReactor::add(int fd, Reader* reader)
{
    std::lock_guard guard(m_lock);
    if (!m_epoll.valid() || fd < 0 || reader == nullptr) {
        return 0;
    }
    if (!(m_guestOfEngine && MediaEngineReceiving()) && !startOwnThread()) {
        return 0;
    }
    const std::uint64_t token = m_nextToken++;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = token;
    if (epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
        return 0;
    }
    m_registrations.emplace(token, Registration{fd, reader});
    return token;
}

void CCaptureReactor::remove(std::uint64_t token)
{
    std::lock_guard guard(m_lock);
    const auto found = m_registrations.find(token);
    if (found == m_registrations.end()) {
        return;
    }
    // The socket is still open here (its owner closes it after this returns), so its number is still its own.
    epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, found->second.fd, nullptr);
    m_registrations.erase(found);
}

void CCaptureReactor::dispatch(std::uint64_t token)
{
    // A token removed since the wait reported it is simply gone.
    const auto found = m_registrations.find(token);
    if (found == m_registrations.end()) {
        return;
    }
    const Registration registration = found->second;
    if (registration.reader->onReadable(registration.fd)) {
        return;
    }
    // Out of the watch before the socket closes: a closed number may come back for another connection at once.
    epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, registration.fd, nullptr);
    m_registrations.erase(found);
    registration.reader->onEnded();
}

bool CCaptureReactor::serveReady(int timeoutMs)
{
    epoll_event events[kEventsPerWait];
    const int ready = epoll_wait(m_epoll.get(), events, kEventsPerWait, timeoutMs);
    if (ready < 0) {
        return errno == EINTR;
    }
    std::lock_guard guard(m_lock);
    for (int i = 0; i < ready; ++i) {
        dispatch(events[i].data.u64);
    }
    return true;
}

bool CCaptureReactor::startOwnThread()
{
    return m_thread.running() || m_thread.start([this](std::stop_token stop) { run(stop); });
}

void CCaptureReactor::OnReceivingStopped()
{
    // The watched connections still need their ends seen (and their audio read while muted).
    std::lock_guard guard(m_lock);
    if (!m_registrations.empty()) {
        startOwnThread();
    }
}

void CCaptureReactor::OnReady()
{
    // Without waiting: the engine's thread has its own sockets to serve.
    serveReady(0);
}

void CCaptureReactor::run(const std::stop_token& stop)
{
    // Ends when the epoll descriptor itself failed; nothing can be read any more.
    while (!stop.stop_requested() && serveReady(-1)) {
    }
}
