/*
 * Receives GATEMONMSG records over a loopback TCP connection for tests, and offers a port that
 * refuses connections. GateMonListener listens on a kernel-chosen port and takes a connection with
 * accept(). next() and readToEnd() cut the byte stream in m_buffer into fixed-size records, and
 * bytes of a partial record stay buffered between calls. RefusingPort binds a port without
 * listening until listen() is called.
 */
#include "GateMonListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace vt_test {
namespace {

using Clock = std::chrono::steady_clock;

// Binding port 0 lets the kernel choose; getsockname reads the chosen port back into `port`.
int boundLoopbackSocket(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ADD_FAILURE() << "socket: " << std::strerror(errno);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "bind: " << std::strerror(errno);
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Waits until the descriptor is readable; false at the deadline.
bool readable(int fd, Clock::time_point deadline)
{
    for (;;) {
        // The time left is recomputed after each interrupted poll; once past the deadline, poll
        // still checks once without waiting.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

GateMonListener::GateMonListener(int receiveBuffer)
{
    const int listening = boundLoopbackSocket(m_port);
    if (listening < 0)
        return;
    // Accepted connections take the listener's buffer size.
    if (receiveBuffer > 0)
        ::setsockopt(listening, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    // On any failure m_listener stays empty, so accept() and pending() report false.
    if (::listen(listening, 4) != 0) {
        ADD_FAILURE() << "listen: " << std::strerror(errno);
        ::close(listening);
        return;
    }
    m_listener = std::make_unique<AcceptingListener>(listening);
}

GateMonListener::~GateMonListener()
{
    closeConnection();
}

bool GateMonListener::accept(std::chrono::milliseconds deadline)
{
    const int fd = m_listener ? m_listener->next(deadline) : -1;
    if (fd < 0)
        return false;
    // A new connection replaces the old one and drops its buffered bytes, and m_heard starts over
    // for it.
    closeConnection();
    m_connection = fd;
    m_heard = false;
    return true;
}

bool GateMonListener::pending() const
{
    return m_listener && m_listener->pending();
}

std::optional<GATEMONMSG> GateMonListener::next(std::chrono::milliseconds deadline)
{
    const Clock::time_point end = Clock::now() + deadline;
    while (m_buffer.size() < sizeof(GATEMONMSG)) {
        if (m_connection < 0 || !readable(m_connection, end))
            return std::nullopt;
        char chunk[4096];
        const ssize_t n = ::recv(m_connection, chunk, sizeof(chunk), 0);
        // A connection closed before sending any byte is skipped, and the next one is accepted in
        // the time left; once bytes have been heard, a close ends the records.
        if (n == 0 && !m_heard) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0 || !accept(left))
                return std::nullopt;
            continue;
        }
        if (n <= 0)
            return std::nullopt;
        m_heard = true;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
    GATEMONMSG record;
    // Bytes past one record stay in m_buffer; e.g. a read of one and a half records returns the
    // first and keeps the half for the next call.
    std::memcpy(&record, m_buffer.data(), sizeof(record));
    m_buffer.erase(0, sizeof(record));
    return record;
}

GateMonListener::Rest GateMonListener::readToEnd(std::chrono::milliseconds deadline)
{
    Rest rest;
    const Clock::time_point end = Clock::now() + deadline;
    for (;;) {
        while (m_buffer.size() >= sizeof(GATEMONMSG)) {
            GATEMONMSG record;
            std::memcpy(&record, m_buffer.data(), sizeof(record));
            m_buffer.erase(0, sizeof(record));
            rest.records.push_back(record);
        }
        // Reading stops at the deadline, or at the peer's close or an error, which both set
        // closed.
        if (m_connection < 0 || !readable(m_connection, end))
            break;
        char chunk[4096];
        const ssize_t n = ::recv(m_connection, chunk, sizeof(chunk), 0);
        if (n <= 0) {
            rest.closed = true;
            break;
        }
        m_heard = true;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
    // strayBytes counts a trailing partial record, which remains buffered.
    rest.strayBytes = m_buffer.size();
    return rest;
}

int GateMonListener::unread() const
{
    int bytes = 0;
    // FIONREAD gives the bytes the kernel holds that recv has not yet taken; the result is 0
    // without a connection or on error.
    if (m_connection < 0 || ::ioctl(m_connection, FIONREAD, &bytes) != 0)
        return 0;
    return bytes;
}

void GateMonListener::closeConnection()
{
    if (m_connection >= 0)
        ::close(m_connection);
    m_connection = -1;
    m_buffer.clear();
}

RefusingPort::RefusingPort()
{
    // The socket is bound but not listening, so connections to the port are refused until listen()
    // is called.
    m_socket = boundLoopbackSocket(m_port);
    EXPECT_NE(m_port, 0);
}

bool RefusingPort::listen()
{
    return m_socket >= 0 && ::listen(m_socket, 64) == 0;
}

RefusingPort::~RefusingPort()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

bool sameRecord(const GATEMONMSG& a, const GATEMONMSG& b)
{
    // memcmp compares every byte of the struct, padding included.
    return std::memcmp(&a, &b, sizeof(GATEMONMSG)) == 0;
}

} // namespace vt_test
