/*
 * Listens on a system-chosen loopback port. An accept thread waits for readiness or a stop and
 * takes the first connection as a CSockSender. Once that sender is set up, it is published through
 * an atomic pointer. close sets the closed flag, stops the thread, deletes the sender and resets
 * the listener in that order. Because the thread is stopped before the pointer is cleared, no
 * sender can be published afterwards.
 */
#include "channel/audio/SkypeSockComm.h"

#include "channel/audio/SocketWait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

namespace {

// Failures of one incoming connection that leave the listener itself working.
bool acceptCanGoOn(int error)
{
    // These errors concern only the one pending connection, so the loop keeps accepting.
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED || error == EPROTO;
}

} // namespace

CSkypeSockComm::CSkypeSockComm() = default;

CSkypeSockComm::~CSkypeSockComm()
{
    close();
}

bool CSkypeSockComm::listen(int mode, const char* address)
{
    // A second listen, or a listen after close, is refused and leaves the port at 0.
    if (m_listenSocket.valid() || m_acceptThread.running() || m_closed.load()) {
        return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Port 0 lets bind pick a free port, which getsockname then reports.
    local.sin_port = 0;
    if (address == nullptr || inet_pton(AF_INET, address, &local.sin_addr) != 1) {
        return false;
    }
    // Non-blocking, so an accept after a readiness that has since vanished returns EAGAIN instead
    // of hanging the thread.
    platform::UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.valid()) {
        return false;
    }
    sockaddr_in bound{};
    socklen_t boundSize = sizeof bound;
    if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &boundSize) != 0 ||
        ::listen(listener.get(), 0) != 0 || ntohs(bound.sin_port) == 0) {
        return false;
    }
    // Any value other than send is treated as receive.
    m_mode = mode == CSockSender::send ? CSockSender::send : CSockSender::receive;
    m_listenSocket = std::move(listener);
    // The second callable raises the wakeup so that a waiting accept loop notices the stop.
    if (!m_acceptThread.start([this](std::stop_token stop) { acceptLoop(stop); }, [this] { m_wakeup.raise(); })) {
        m_listenSocket.reset();
        return false;
    }
    // The port is published last, so a nonzero port means the accept thread is running.
    m_port.store(ntohs(bound.sin_port), std::memory_order_release);
    return true;
}

void CSkypeSockComm::acceptLoop(const std::stop_token& stop)
{
    const int fd = m_listenSocket.get();
    while (waitReadableOrStop(fd, m_wakeup, stop)) {
        platform::UniqueFd accepted(accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!accepted.valid()) {
            if (acceptCanGoOn(errno)) {
                continue;
            }
            break;
        }
        // A sender is created only while none is published. If init fails, the pointer stays null
        // and the next connection gets a chance.
        if (m_current.load(std::memory_order_acquire) == nullptr) {
            createSender(std::move(accepted));
        }
        // Any later connection is closed here, as `accepted` goes.
    }
}

void CSkypeSockComm::createSender(platform::UniqueFd socket)
{
    auto sender = std::make_unique<CSockSender>();
    // On failure the unique_ptr deletes the sender, which closes the socket.
    if (sender->init(m_mode, std::move(socket)) != 1) {
        return;
    }
    // Published only once fully set up: the media threads read it without a lock.
    m_current.store(sender.release(), std::memory_order_release);
}

void CSkypeSockComm::close()
{
    m_closed.store(true);
    // The thread is stopped before the sender is deleted, so createSender cannot publish a new one
    // after the exchange.
    m_acceptThread.stop();
    delete m_current.exchange(nullptr, std::memory_order_acq_rel);
    m_listenSocket.reset();
    m_port.store(0, std::memory_order_release);
}
