#include "channel/state/TolvaneMonSockComm.h"

#include "channel/state/StateConnectionThread.h"

#include "common/FileLogger.h"
#include "channel/config/ModuleStrings.h"
#include "common/SyncStop.h"
#include "platform/TcpPeerUid.h"
#include "platform/UserAccount.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

// A reader on this machine accepts or refuses at once; the bound only keeps a listener whose backlog
// is full from holding the thread that serves every connection.
constexpr auto kConnectWait = std::chrono::milliseconds(1000);
// A record is sent whole or the connection goes: a reader that has not taken a byte for this long, with
// its buffers full, is dropped rather than let it hold up the other connections served by the same thread.
constexpr auto kSendWait = std::chrono::milliseconds(1000);
// Changes waiting for a reader that is behind; older ones give way to the newest.
constexpr std::size_t kQueuedRecords = 64;

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on the socket until the deadline; false on time-out or error.
bool pollUntil(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, remainingMs(deadline));
        if (ready > 0)
            return (entry.revents & events) != 0;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

bool connectWithin(int fd, int port, Clock::time_point deadline)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, CTolvaneMonSockComm::kAddress, &address.sin_addr);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
        return true;
    if (errno != EINPROGRESS && errno != EINTR)
        return false;
    if (!pollUntil(fd, POLLOUT, deadline))
        return false;
    int error = 0;
    socklen_t length = sizeof(error);
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// The other end must be allowed to hear the channel before anything is sent: the service port is root's;
// the monitor port is root's or a window's of the gateway's group (or of the channel's own account). Any
// user may listen on a free port first. The listener is known only once it has accepted the connection:
// the monitor and the service accept each one at once, and are given the half second a connection of
// theirs has for its first record, which a busy computer with many channels starting can need.
constexpr auto kListenerOwnerWait = std::chrono::milliseconds(500);
constexpr const char* kWindowGroup = "VelmarTolvaneAccounts";

bool listenerTrusted(uid_t owner, bool serviceOnly)
{
    if (owner == 0)
        return true;
    return !serviceOnly && (owner == ::geteuid() || platform::uidInGroup(owner, kWindowGroup));
}

int localPort(int fd)
{
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

} // namespace

CTolvaneMonSockComm::CTolvaneMonSockComm() : CTolvaneMonSockComm(cmnGetUserName()) {}

CTolvaneMonSockComm::CTolvaneMonSockComm(std::string accountName) : m_accountName(std::move(accountName))
{
    m_record.sipState = GMS_SIP_CONNECTING;
    m_record.skypeState = GMS_INITIALIZING;
    m_record.channel = gateMonChannelOf(m_accountName);
}

CTolvaneMonSockComm::~CTolvaneMonSockComm()
{
    CStateConnectionThread* thread = nullptr;
    {
        CCritLock lock(m_lock);
        thread = m_thread.get();
    }
    // Waits for a service of this connection under way, which may still queue through m_thread: the
    // thread touches the connection no more afterwards. The thread itself goes with the last connection.
    if (thread)
        thread->remove(this);
    std::lock_guard<std::mutex> guard(m_queueMutex);
    m_stop = true;
    m_closed.notify_all();
}

int CTolvaneMonSockComm::start(const char* name, int port, int autoshutdown, const char* /*address*/)
{
    // A reconnect of the channel may start it again from another thread.
    CCritLock lock(m_lock);
    if (m_thread)
        return 1;
    m_name = name ? name : "";
    m_port = port;
    m_autoshutdown = autoshutdown != 0;
    std::error_code failure;
    m_thread = CStateConnectionThread::acquire(failure);
    if (m_thread)
        m_thread->add(this);
    else
        logger()->log(CFileLogger::error, "Cannot start the %s connection thread: %s", m_name.c_str(),
                      failure.message().c_str());
    return 1;
}

void CTolvaneMonSockComm::setSkypeUser(std::string_view user)
{
    CCritLock lock(m_lock);
    m_skypeUser.assign(user);
}

void CTolvaneMonSockComm::update(int kind, std::uint32_t detail, const char* text, int value)
{
    CCritLock lock(m_lock);
    gateMonSetText(m_record.skypeUser, m_skypeUser);
    const std::uint32_t code = detail & GMS_CODE_MASK;
    if ((static_cast<std::uint32_t>(kind) & GMS_CODE_MASK) != 0) {
        m_record.sipState = kind;
        if (code == 0) {
            queueRecord(m_record);
            return;
        }
    }
    // Only a SIP state changes sipState: a reader that connects later must still learn the registration.
    // Flags without a code keep the record's code, so the record always says where the channel stands.
    const std::uint32_t keptCode = code != 0 ? code : (m_record.skypeState & GMS_CODE_MASK);
    m_record.skypeState = (detail & GMS_FLAGS_MASK) | keptCode;
    m_record.balance = value;
    if (code == GMS_INCOMING_CALL || code == GMS_CALLING)
        gateMonSetText(m_record.peer, text ? text : "");
    queueRecord(m_record);
}

void CTolvaneMonSockComm::close()
{
    CStateConnectionThread* thread = nullptr;
    {
        CCritLock lock(m_lock);
        if (!m_connected)
            return;
        update(0, GMS_ATTACH_LOST, nullptr, 0);
        thread = m_thread.get(); // connected, so started: it lives until this object goes
    }
    std::unique_lock<std::mutex> guard(m_queueMutex);
    m_closeAsked = true;
    guard.unlock();
    thread->wake();
    guard.lock();
    m_closed.wait(guard, [this] { return !m_closeAsked || m_stop; });
}

void CTolvaneMonSockComm::queueRecord(const GATEMONMSG& record)
{
    // Called with the record lock held. Without a reader there is no one to tell: the next connection
    // starts with the current record.
    if (!m_connected)
        return;
    {
        std::lock_guard<std::mutex> guard(m_queueMutex);
        if (m_queue.size() >= kQueuedRecords)
            m_queue.pop_front(); // the newest state still arrives, last
        m_queue.push_back(record);
    }
    // Connected, so started.
    m_thread->wake();
}

void CTolvaneMonSockComm::serve(bool tick)
{
    if (tick) {
        if (!m_socket.valid())
            connect();
        else if (!sendHeartbeatAtOnce())
            queueHeartbeat();
    }
    sendQueued();
    closeIfAsked();
}

void CTolvaneMonSockComm::connect()
{
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return;
    if (connectWithin(fd.get(), m_port, Clock::now() + kConnectWait) && localPort(fd.get()) != 0) {
        const std::optional<uid_t> owner = platform::tcpPeerUidWithin(fd.get(), kListenerOwnerWait);
        if (!owner || !listenerTrusted(*owner, m_autoshutdown)) {
            // Not a failure of the service: the lifeline is not cut by whoever holds the port meanwhile.
            if (!m_refusalLogged)
                logger()->log(CFileLogger::warning, "Listener of %s [%s:%d] belongs to user %d: nothing sent",
                              m_name.c_str(), kAddress, m_port, owner ? static_cast<int>(*owner) : -1);
            m_refusalLogged = true;
            return;
        }
        m_refusalLogged = false;
        // Records are small and each one should leave at once.
        const int on = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        m_socket = std::move(fd);
        m_helloSent = false;
        CCritLock lock(m_lock);
        m_connected = true;
        // The first record of a connection is the current one, so the reader can place the channel.
        queueRecord(m_record);
        return;
    }
    fd.reset();
    if (m_autoshutdown)
        signalAutoshutdown();
}

void CTolvaneMonSockComm::signalAutoshutdown()
{
    SyncStopHandle event;
    cmnGetChannelSyncStop(m_accountName, event);
    if (!event || !event->canSignal())
        return;
    logger()->log(CFileLogger::error,
                  "Connection to %s [%s:%d] has been lost, channel autoshutdown procedure initiated!",
                  m_name.c_str(), kAddress, m_port);
    event->set();
}

bool CTolvaneMonSockComm::sendHeartbeatAtOnce()
{
    // An idle channel's tick: the current record, past the queue, when nothing must go before it.
    GATEMONMSG record;
    {
        CCritLock lock(m_lock);
        if (!m_helloSent && !m_skypeUser.empty())
            return false;
        record = m_record;
    }
    {
        std::lock_guard<std::mutex> guard(m_queueMutex);
        if (!m_queue.empty())
            return false;
    }
    sendWhole(record);
    return true;
}

void CTolvaneMonSockComm::queueHeartbeat()
{
    CCritLock lock(m_lock);
    if (!m_helloSent && !m_skypeUser.empty()) {
        // The hello changes nothing at the reader but the user name.
        GATEMONMSG hello = m_record;
        hello.sipState = 0;
        hello.skypeState = 0;
        gateMonSetText(hello.skypeUser, m_skypeUser);
        queueRecord(hello);
        m_helloSent = true;
    }
    queueRecord(m_record);
}

void CTolvaneMonSockComm::sendQueued()
{
    for (;;) {
        GATEMONMSG record;
        {
            std::lock_guard<std::mutex> guard(m_queueMutex);
            if (m_queue.empty())
                return;
            record = m_queue.front();
            m_queue.pop_front();
        }
        if (m_socket.valid() && !sendWhole(record))
            return;
    }
}

void CTolvaneMonSockComm::closeIfAsked()
{
    {
        std::lock_guard<std::mutex> guard(m_queueMutex);
        if (!m_closeAsked)
            return;
    }
    // The last record was queued before the close was asked: it goes out first.
    sendQueued();
    dropSocket();
    std::lock_guard<std::mutex> guard(m_queueMutex);
    m_closeAsked = false;
    m_closed.notify_all();
}

bool CTolvaneMonSockComm::sendWhole(const GATEMONMSG& record)
{
    const auto* bytes = reinterpret_cast<const char*>(&record);
    std::size_t sent = 0;
    const Clock::time_point deadline = Clock::now() + kSendWait;
    while (sent < sizeof(record)) {
        // MSG_NOSIGNAL: a reader that has gone away costs the connection, never the process.
        const ssize_t n = ::send(m_socket.get(), bytes + sent, sizeof(record) - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && pollUntil(m_socket.get(), POLLOUT, deadline)) {
            continue;
        } else {
            // Part of a record would put the reader out of step: the connection goes, the next one starts clean.
            dropSocket();
            return false;
        }
    }
    return true;
}

void CTolvaneMonSockComm::dropSocket()
{
    {
        CCritLock lock(m_lock);
        m_connected = false;
    }
    {
        std::lock_guard<std::mutex> guard(m_queueMutex);
        m_queue.clear();
    }
    m_socket.reset();
    m_helloSent = false;
}
