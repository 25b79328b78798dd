#include "channel/state/LocalListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

LocalListen listenLocalTcp(const char* host, int port)
{
    LocalListen made;
    const auto fail = [&made](LocalListen::Step step) {
        made.failed = step;
        made.error = errno;
        made.socket.reset();
        made.port = 0;
        return std::move(made);
    };
    // Non-blocking: a connection that goes away between the wait and the accept must not hold the thread.
    made.socket.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!made.socket.valid())
        return fail(LocalListen::Step::Socket);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (port < 0 || port > 65535 || ::inet_pton(AF_INET, host ? host : "", &address.sin_addr) != 1) {
        errno = EINVAL;
        return fail(LocalListen::Step::Bind);
    }
    // A listener that ends closes its connections first, and they linger in TIME_WAIT on its port: without
    // this a new start could not listen there for a minute. Two listeners on one port are still refused.
    const int on = 1;
    ::setsockopt(made.socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(made.socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(LocalListen::Step::Bind);
    socklen_t length = sizeof address;
    if (::getsockname(made.socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail(LocalListen::Step::Name);
    if (::listen(made.socket.get(), SOMAXCONN) != 0)
        return fail(LocalListen::Step::Listen);
    made.port = ntohs(address.sin_port);
    return made;
}

LocalAccept acceptLocalTcp(int listening, const platform::WakeupFd& wakeup)
{
    LocalAccept accepted;
    switch (wakeup.waitReadable(listening)) {
    case platform::WakeupFd::Wait::Raised:
        accepted.result = LocalAccept::Result::Stopped;
        return accepted;
    case platform::WakeupFd::Wait::Readable:
        break;
    default:
        accepted.error = errno;
        accepted.inWait = true;
        return accepted;
    }
    accepted.socket.reset(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC));
    if (accepted.socket.valid()) {
        // Records are small and each should leave at once.
        const int on = 1;
        ::setsockopt(accepted.socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        accepted.result = LocalAccept::Result::Accepted;
        return accepted;
    }
    accepted.error = errno;
    // A connection that went away before it was taken, or an interruption: the next one is waited for.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
        accepted.result = LocalAccept::Result::Again;
    return accepted;
}
