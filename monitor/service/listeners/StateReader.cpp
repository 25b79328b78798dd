#include "monitor/service/listeners/StateReader.h"

#include "channel/state/RecordStream.h"
#include "common/FileLogger.h"
#include "monitor/service/channels/IChannelOwner.h"
#include "monitor/service/channels/TolvaneObj.h"
#include "platform/WakeupFd.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace monitor {

struct CStateReader::Connection {
    Connection(std::shared_ptr<Core> reader, platform::UniqueFd fd, CTolvaneObj& reporting,
               platform::ManualResetEvent& confirming)
        : core(std::move(reader)), socket(std::move(fd)), channel(reporting), confirmation(confirming)
    {
    }

    const std::shared_ptr<Core> core;
    std::uint64_t id = 0;
    // Closed by the reading thread while it serves the connection, or by a remove once it no longer can.
    platform::UniqueFd socket;
    CTolvaneObj& channel;
    platform::ManualResetEvent& confirmation;
    // Set by `remove`: from then on neither the channel nor its event is touched.
    std::atomic<bool> stopped{false};
    // The reading thread's alone.
    CRecordStream<GATEMONMSG> stream;
    bool confirmed = false;
    bool strayLogged = false;
};

struct CStateReader::Core {
    platform::UniqueFd epoll{::epoll_create1(EPOLL_CLOEXEC)};
    platform::WakeupFd wakeup;
    std::mutex lock;
    // Signalled whenever the reading thread ends a connection's turn.
    std::condition_variable turnEnded;
    std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> connections;
    std::uint64_t nextId = 1; // 0 marks the wake-up in the epoll set
    const Connection* serving = nullptr;
    std::thread::id readingThread;
};

namespace {

enum class ConnectionRead { More, Ended, Stopped };

// A channel's records are a few a second; a channel that sends faster waits for the next round.
constexpr int kMostReceivesPerTurn = 8;

void applyRecords(CStateReader::Connection& connection, const unsigned char* bytes, std::size_t count);

// Takes what the connection has, up to `kMostReceivesPerTurn` receives, and dispatches the records they
// complete; Ended when the channel closed the connection or it failed.
ConnectionRead readConnection(CStateReader::Connection& connection);

} // namespace

CStateReader::CStateReader() : m_core(std::make_shared<Core>())
{
    if (m_core->epoll.valid() && m_core->wakeup.valid()) {
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.u64 = 0;
        ::epoll_ctl(m_core->epoll.get(), EPOLL_CTL_ADD, m_core->wakeup.fd(), &wake);
    }
}

CStateReader::~CStateReader()
{
    m_thread.stop();
    std::lock_guard lock(m_core->lock);
    for (auto& [id, connection] : m_core->connections) {
        connection->stopped = true;
        ::epoll_ctl(m_core->epoll.get(), EPOLL_CTL_DEL, connection->socket.get(), nullptr);
        connection->socket.reset();
    }
    m_core->connections.clear();
}

std::shared_ptr<CStateReader::Connection> CStateReader::add(platform::UniqueFd socket, CTolvaneObj& channel,
                                                            platform::ManualResetEvent& confirmation)
{
    auto connection = std::make_shared<Connection>(m_core, std::move(socket), channel, confirmation);
    std::lock_guard lock(m_core->lock);
    if (!m_core->epoll.valid() || !m_core->wakeup.valid()) {
        logger()->log(CFileLogger::error, "Cannot read the state of channel [%d]: no wait set (errno %d)",
                      channel.account, errno);
        return nullptr;
    }
    if (!m_thread.running()) {
        std::error_code failure;
        if (!m_thread.start([core = m_core](std::stop_token stop) { run(core, stop); },
                            [core = m_core] { core->wakeup.raise(); }, &failure)) {
            logger()->log(CFileLogger::error, "Cannot start the state listener of channel [%d]: %s", channel.account,
                          failure.message().c_str());
            return nullptr;
        }
    }
    connection->id = m_core->nextId++;
    epoll_event watch{};
    watch.events = EPOLLIN | EPOLLRDHUP;
    watch.data.u64 = connection->id;
    if (::epoll_ctl(m_core->epoll.get(), EPOLL_CTL_ADD, connection->socket.get(), &watch) != 0) {
        logger()->log(CFileLogger::error, "Cannot read the state of channel [%d] (errno %d)", channel.account, errno);
        return nullptr;
    }
    m_core->connections.emplace(connection->id, connection);
    return connection;
}

void CStateReader::remove(const std::shared_ptr<Connection>& connection)
{
    if (!connection)
        return;
    Core& core = *connection->core;
    std::unique_lock lock(core.lock);
    connection->stopped = true;
    if (core.connections.erase(connection->id) != 0)
        ::epoll_ctl(core.epoll.get(), EPOLL_CTL_DEL, connection->socket.get(), nullptr);
    if (std::this_thread::get_id() == core.readingThread)
        return; // inside a dispatch: the thread lets the connection go when that dispatch returns
    core.turnEnded.wait(lock, [&] { return core.serving != connection.get(); });
    connection->socket.reset();
}

void CStateReader::run(const std::shared_ptr<Core>& core, const std::stop_token& stop)
{
    // Seen in the process's thread list (top -H, /proc/<pid>/task/*/comm).
    ::pthread_setname_np(::pthread_self(), "vt-state-listen");
    {
        std::lock_guard lock(core->lock);
        core->readingThread = std::this_thread::get_id();
    }
    using Clock = std::chrono::steady_clock;
    epoll_event ready[64];
    Clock::time_point lastRound{};
    // Set while records keep coming: the next round waits until then, and takes all that came meanwhile.
    std::optional<Clock::time_point> gatherUntil;
    while (!stop.stop_requested()) {
        int timeoutMs = -1;
        if (gatherUntil) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*gatherUntil - Clock::now()).count();
            if (left > 0 && core->wakeup.waitFor(-1, 0, static_cast<int>(left)) == platform::WakeupFd::Wait::Raised)
                continue;
            timeoutMs = 0;
        }
        const int count = ::epoll_wait(core->epoll.get(), ready, static_cast<int>(std::size(ready)), timeoutMs);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            logger()->log(CFileLogger::error, "State listener stopped: wait failed (errno %d)", errno);
            return;
        }
        if (count == 0) {
            gatherUntil.reset(); // nothing came while gathering: the next record is read as it comes
            continue;
        }
        const Clock::time_point now = Clock::now();
        // Records came again soon after the last round (the gathered ones a gathering later).
        const bool busy = now - lastRound <= 2 * kGather;
        lastRound = now;
        for (int i = 0; i < count && !stop.stop_requested(); ++i) {
            if (ready[i].data.u64 != 0)
                serve(*core, ready[i].data.u64);
        }
        if (busy)
            gatherUntil = now + kGather;
        else
            gatherUntil.reset();
    }
}

void CStateReader::serve(Core& core, std::uint64_t id)
{
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(core.lock);
        const auto found = core.connections.find(id);
        if (found == core.connections.end())
            return; // removed since the wait
        connection = found->second;
        core.serving = connection.get();
    }
    // The socket is closed only under the lock, and never by another thread during the connection's turn:
    // the reads of the turn use it unlocked.
    if (readConnection(*connection) == ConnectionRead::Ended) {
        {
            std::lock_guard lock(core.lock);
            if (core.connections.erase(id) != 0)
                ::epoll_ctl(core.epoll.get(), EPOLL_CTL_DEL, connection->socket.get(), nullptr);
            connection->socket.reset();
        }
        // Still this connection's turn: a remove meanwhile waits until the report has been made.
        if (!connection->stopped)
            connection->channel.onStateSocketClosed();
    }
    {
        std::lock_guard lock(core.lock);
        // Removed during its turn (by its own dispatch, or by another thread that now waits).
        if (connection->stopped)
            connection->socket.reset();
        core.serving = nullptr;
    }
    core.turnEnded.notify_all();
}

namespace {

ConnectionRead readConnection(CStateReader::Connection& connection)
{
    for (int turn = 0; turn < kMostReceivesPerTurn; ++turn) {
        unsigned char buffer[16 * sizeof(GATEMONMSG)];
        const ssize_t got = ::recv(connection.socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return ConnectionRead::More;
        if (got <= 0)
            return ConnectionRead::Ended;
        applyRecords(connection, buffer, static_cast<std::size_t>(got));
        if (connection.stopped)
            return ConnectionRead::Stopped;
        if (static_cast<std::size_t>(got) < sizeof buffer)
            return ConnectionRead::More;
    }
    return ConnectionRead::More; // the rest in a later round, so that one channel holds up no other
}

void applyRecords(CStateReader::Connection& connection, const unsigned char* bytes, std::size_t count)
{
    CTolvaneObj& channel = connection.channel;
    const int account = channel.account;
    connection.stream.take(bytes, count, [&](const GATEMONMSG& record) {
        if (connection.stopped)
            return false;
        if (record.channel != account) {
            if (!connection.strayLogged)
                logger()->log(CFileLogger::warning,
                              "State records naming channel [%d] dropped on the connection of channel [%d]",
                              static_cast<int>(record.channel), account);
            connection.strayLogged = true;
            return true;
        }
        const std::uint32_t code = record.skypeState & GMS_CODE_MASK;
        if (!channel.loggedIn() && code == GMS_LOGGED_IN) {
            channel.setLoggedIn(true);
            logger()->log(CFileLogger::info, "Skype user [%s] for channel [%s] has logged in",
                          gateMonText(record.skypeUser).c_str(), channel.authUser.c_str());
        }
        if (!connection.confirmed && code == GMS_PENDING_AUTHORIZATION) {
            connection.confirmed = true;
            connection.confirmation.set();
        }
        if (connection.stopped)
            return false;
        channel.owner().onStateMessage(record);
        // The dispatch may have released this connection, and with it perhaps the channel.
        return !connection.stopped;
    });
}

} // namespace

} // namespace monitor
