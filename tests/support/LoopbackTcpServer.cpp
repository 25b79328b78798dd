/*
 * Runs a loopback TCP listener on a kernel-chosen port with an accept thread; the mode decides
 * each connection's fate, and the kept descriptors are shared with close and dropConnections under
 * m_keptLock.
 */
#include "LoopbackTcpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vt_test {

// Binding port 0 lets the kernel choose; getsockname reads the chosen port back. A failed step
// only records a test failure, and construction goes on.
LoopbackTcpServer::LoopbackTcpServer(Mode mode) : m_mode(mode)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, SOMAXCONN) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        ADD_FAILURE() << "no test server";
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

LoopbackTcpServer::~LoopbackTcpServer()
{
    close();
}

void LoopbackTcpServer::close()
{
    // After a first close the thread is joined, so a second close or the destructor returns here.
    if (!m_thread.joinable())
        return;
    // Wakes the accept with an error; the descriptor is closed only once the thread no longer uses it.
    ::shutdown(m_listen, SHUT_RDWR);
    m_thread.join();
    ::close(m_listen);
    m_listen = -1;
    dropConnections();
}

void LoopbackTcpServer::dropConnections()
{
    std::lock_guard lock(m_keptLock);
    for (int fd : m_kept)
        ::close(fd);
    m_kept.clear();
}

void LoopbackTcpServer::run()
{
    for (;;) {
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // Counted before the mode acts, so accepted() includes connections closed at once.
        ++m_accepted;
        if (m_mode == Talk)
            (void)!::write(fd, "x", 1);
        if (m_mode == Close) {
            ::close(fd);
        } else {
            std::lock_guard lock(m_keptLock);
            m_kept.push_back(fd);
        }
    }
}

} // namespace vt_test
