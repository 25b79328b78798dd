/*
 * Keeps a list of account records keyed by lower-cased name and, on its own thread, sends the
 * whole list as raw records to a local listener once per cycle. Each cycle connects if needed,
 * checks that the listener belongs to root or the master account, and pushes the list without
 * blocking. A partial send resumes on the next cycle from where it stopped. update and entries use
 * m_listLock from any thread; the socket and unsent bytes are the thread's, which stop ends before
 * clearing them.
 */
#include "monitor/service/listeners/MasterGateNotifier.h"

#include "common/AsciiText.h"
#include "common/FileLogger.h"
#include "platform/TcpPeerUid.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace monitor {
namespace {

using Clock = std::chrono::steady_clock;

// A connect to a listener on this computer is answered at once; the bound keeps a full backlog from
// holding the cycle.
constexpr int kConnectWaitMs = 1000;
// The listener's end of a loopback connection is complete a moment after ours.
constexpr auto kHandshakeWait = std::chrono::milliseconds(100);

// A connect bounded by kConnectWaitMs: an immediate success returns true, EINPROGRESS waits for
// writability, and SO_ERROR then tells whether the connect succeeded. A timeout or a poll failure
// gives false.
bool connectWithin(int fd, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, CMasterGateNotifier::kHost, &address.sin_addr);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    if (errno != EINPROGRESS)
        return false;
    pollfd waiting{fd, POLLOUT, 0};
    int ready;
    while ((ready = ::poll(&waiting, 1, kConnectWaitMs)) < 0 && errno == EINTR) {
    }
    int error = 0;
    socklen_t length = sizeof error;
    return ready > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// The master never writes: a readable connection is one it has closed.
bool closedByPeer(int fd)
{
    // Zero timeout, so the cycle never waits here. A peek of 0 bytes means the master closed, and
    // a hard error counts as closed too.
    pollfd waiting{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&waiting, 1, 0) <= 0)
        return false;
    char byte;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

} // namespace

CMasterGateNotifier::~CMasterGateNotifier()
{
    stop();
}

// Adds a record once per name, ignoring ASCII case. A later record for the same name only updates
// registered, keeping the first record's other fields and its position in the list.
void CMasterGateNotifier::update(const SKYPEACCINFO& record)
{
    std::string key = common::lowerCaseAscii(gateMonText(record.skypeName));
    std::lock_guard lock(m_listLock);
    const auto [found, added] = m_index.try_emplace(std::move(key), m_list.size());
    if (added)
        m_list.push_back(record);
    else
        m_list[found->second].registered = record.registered;
}

std::vector<SKYPEACCINFO> CMasterGateNotifier::entries() const
{
    std::lock_guard lock(m_listLock);
    return m_list;
}

bool CMasterGateNotifier::start(int port, MasterAccount masterAccount)
{
    // A second start while running keeps the first port and account.
    if (m_thread.running())
        return true;
    m_port = port;
    m_masterAccount = std::move(masterAccount);
    std::error_code failure;
    if (!m_thread.start([this](std::stop_token stop) { run(stop); }, [this] { wakeForStop(); }, &failure)) {
        logger()->log(CFileLogger::error, "Cannot start the master notifier: %s", failure.message().c_str());
        m_port = 0;
        return false;
    }
    return true;
}

void CMasterGateNotifier::stop()
{
    // The thread ends first, so nothing else touches m_socket or m_unsent while they are reset.
    m_thread.stop();
    m_socket.reset();
    m_unsent.clear();
    m_port = 0;
}

void CMasterGateNotifier::wakeForStop()
{
    // Taking the lock orders the wake-up after the thread's last look at its token.
    { std::lock_guard lock(m_sleepLock); }
    m_wake.notify_all();
}

void CMasterGateNotifier::run(const std::stop_token& stop)
{
    ::pthread_setname_np(::pthread_self(), "vt-slave-list");
    while (!stop.stop_requested()) {
        connect();
        if (m_socket.valid())
            sendCycle(stop);
        std::unique_lock lock(m_sleepLock);
        // Sleeps one cycle and is woken early only by a stop request.
        m_wake.wait_for(lock, kCycle, [&stop] { return stop.stop_requested(); });
    }
}

void CMasterGateNotifier::connect()
{
    if (m_socket.valid())
        return;
    const int port = m_port;
    platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid() || !connectWithin(socket.get(), port))
        return; // not listening: silently, every cycle
    uid_t peer = static_cast<uid_t>(-1);
    // The refusal is logged once until a listener is accepted again, since the check repeats every
    // cycle.
    if (!masterOwnsPeer(socket.get(), &peer)) {
        if (!m_refusalLogged)
            logger()->log(CFileLogger::warning,
                          "Listener on %s:%d is not the master channel's (user %d), the slave list is not sent", kHost,
                          port, peer == static_cast<uid_t>(-1) ? -1 : static_cast<int>(peer));
        m_refusalLogged = true;
        return;
    }
    m_refusalLogged = false;
    const int on = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    m_socket = std::move(socket);
    // A new connection starts the list from its beginning.
    m_unsent.clear();
    logger()->log(CFileLogger::info, "Connected master channel on %s:%d", kHost, port);
}

bool CMasterGateNotifier::masterOwnsPeer(int socket, uid_t* peer) const
{
    const std::optional<uid_t> owner = platform::tcpPeerUidWithin(socket, kHandshakeWait);
    if (!owner)
        return false;
    *peer = *owner;
    // Root is always accepted; otherwise the peer must match the master account, when one was
    // given.
    return *owner == 0 || (m_masterAccount && *owner == m_masterAccount());
}

void CMasterGateNotifier::sendCycle(const std::stop_token& stop)
{
    if (closedByPeer(m_socket.get())) {
        drop(ECONNRESET);
        return;
    }
    // A new copy of the list is taken only once the previous one was fully sent, so the bytes sent
    // over several cycles come from one snapshot.
    if (m_unsent.empty()) {
        std::lock_guard lock(m_listLock);
        m_unsent.assign(reinterpret_cast<const char*>(m_list.data()), m_list.size() * sizeof(SKYPEACCINFO));
        m_lastProgress = Clock::now();
    }
    while (!m_unsent.empty() && !stop.stop_requested()) {
        const ssize_t sent = ::send(m_socket.get(), m_unsent.data(), m_unsent.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            m_unsent.erase(0, static_cast<std::size_t>(sent));
            m_lastProgress = Clock::now();
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The master is not reading: the rest waits for the next cycle, up to the limit.
            if (Clock::now() - m_lastProgress >= kStallLimit)
                drop(ETIMEDOUT);
            return;
        } else {
            // A send of zero bytes counts as a broken pipe.
            drop(sent < 0 ? errno : EPIPE);
            return;
        }
    }
}

void CMasterGateNotifier::drop(int error)
{
    m_socket.reset();
    m_unsent.clear();
    // A master that was restarted: its old connection is gone (reset, or a pipe error once the
    // reset came after its close). The next cycle connects again.
    if (error != ECONNRESET && error != EPIPE)
        logger()->log(CFileLogger::error, "Failed to send slave list to master channel, socket error %d", error);
}

} // namespace monitor
