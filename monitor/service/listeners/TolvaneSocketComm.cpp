/*
 * Runs the channel listener's accept thread. One poll waits on the wake-up, the listening socket
 * and every connection still owed its first record. An accepted connection is first checked by its
 * peer's uid, then held by CFirstRecordWait until its first record names a channel. `place` then
 * hands it to that channel, which attaches it to the shared state reader. `create` sets up the
 * socket and wake-up before the thread starts, and `stop` ends the thread before the listening
 * socket is closed.
 */
#include "monitor/service/listeners/TolvaneSocketComm.h"

#include "channel/state/LocalListener.h"
#include "common/FileLogger.h"
#include "monitor/service/listeners/IChannelLookup.h"
#include "monitor/service/channels/TolvaneObj.h"
#include "platform/TcpPeerUid.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <span>
#include <vector>

namespace monitor {

using Clock = std::chrono::steady_clock;

CTolvaneSocketComm::~CTolvaneSocketComm()
{
    stop();
}

bool CTolvaneSocketComm::create(IChannelLookup* owner, int port, const char* host)
{
    // A second create while the thread runs changes nothing: the first owner, socket and port
    // stay.
    if (m_thread.running())
        return true;
    m_owner = owner;
    LocalListen listening = listenLocalTcp(host, port);
    // A listen that reports port 0 counts as a failure, just like an invalid socket.
    if (!listening.socket.valid() || listening.port == 0) {
        logger()->log(CFileLogger::error, "Failed to create channel listener on [%s:%d]", host, port);
        return false;
    }
    m_socket = std::move(listening.socket);
    // Made before the thread starts, because both the accept loop and the stop callback passed to
    // start use it.
    m_wakeup = std::make_unique<platform::WakeupFd>();
    std::error_code failure;
    if (!m_thread.start([this](std::stop_token stop) { acceptLoop(stop); }, [this] { m_wakeup->raise(); }, &failure)) {
        logger()->log(CFileLogger::error, "Failed to create channel listener on [%s:%d]", host, port);
        m_socket.reset();
        return false;
    }
    // Set only after the thread runs, so port() stays 0 after any failure above.
    m_port = listening.port;
    logger()->log(CFileLogger::info, "Channel listener running on [%s:%d]", host, listening.port);
    return true;
}

void CTolvaneSocketComm::stop()
{
    // The thread is stopped first, so the accept loop never polls a listening socket that has
    // already been closed here.
    m_thread.stop();
    m_socket.reset();
    m_port = 0;
}

void CTolvaneSocketComm::acceptLoop(const std::stop_token& stop)
{
    ::pthread_setname_np(::pthread_self(), "vt-chan-accept");
    CFirstRecordWait waiting(kFirstRecordWait);
    std::vector<pollfd> watched;
    while (!stop.stop_requested()) {
        // Rebuilt every round because `watch` appends one entry per waiting connection after these
        // two fixed ones; that is why `serve` gets the span from index 2.
        watched.assign({pollfd{m_wakeup->fd(), POLLIN, 0}, pollfd{m_socket.get(), POLLIN, 0}});
        waiting.watch(watched);
        const int ready = ::poll(watched.data(), watched.size(), waiting.msToNextDeadline(Clock::now()));
        if (ready < 0 && errno != EINTR) {
            logger()->log(CFileLogger::error, "Channel listener stopped: wait failed (errno %d)", errno);
            return;
        }
        // A raised wake-up means a stop was asked for, and returning is how the thread ends.
        if (ready > 0 && watched[0].revents != 0)
            return; // stopped
        const bool incoming = ready > 0 && watched[1].revents != 0;
        for (CFirstRecordWait::Placed& connection :
             waiting.serve(std::span<const pollfd>(watched).subspan(2), Clock::now()))
            place(std::move(connection));
        // Waiting connections are served before a new one is accepted, so a connection accepted
        // now is first polled in the next round.
        if (incoming) {
            LocalAccept next = acceptLocalTcp(m_socket.get(), *m_wakeup);
            // Any result other than Accepted or Again ends the accept loop.
            if (next.result == LocalAccept::Result::Accepted)
                onAccept(std::move(next.socket), waiting);
            else if (next.result != LocalAccept::Result::Again)
                return;
        }
    }
}

bool CTolvaneSocketComm::mayConnect(uid_t uid) const
{
    // Root may connect for any channel.
    if (uid == 0)
        return true;
    for (const auto& channel : m_owner->channels()) {
        if (channel->accountUid() == uid)
            return true;
    }
    return false;
}

void CTolvaneSocketComm::onAccept(platform::UniqueFd socket, CFirstRecordWait& waiting)
{
    // Before a byte is read: a stranger would otherwise hold a place among the waiting connections, and
    // its record would name any channel it likes.
    const std::optional<uid_t> uid = platform::tcpPeerUid(socket.get());
    // A peer whose uid cannot be found is refused like a stranger, and the socket is closed
    // without being read.
    if (!uid || !mayConnect(*uid)) {
        if (uid)
            logger()->log(CFileLogger::warning, "Channel listener refused a connection of user %u", *uid);
        else
            logger()->log(CFileLogger::warning, "Channel listener refused a connection of an unknown user");
        return;
    }
    waiting.add(std::move(socket), *uid, Clock::now());
}

void CTolvaneSocketComm::place(CFirstRecordWait::Placed connection)
{
    const std::shared_ptr<CTolvaneObj> channel = m_owner->findChannel(connection.first.channel);
    // A first record naming no configured channel leaves the connection closed when `connection`
    // goes out of scope.
    if (!channel)
        return;
    // At accept the uid was only matched against some configured channel; here it must be the
    // named channel's own account, unless it is root.
    if (connection.uid != 0 && connection.uid != channel->accountUid()) {
        logger()->log(CFileLogger::warning, "Channel listener refused a connection of user %u for channel [%d]",
                      connection.uid, static_cast<int>(connection.first.channel));
        return;
    }
    channel->attachStateSocket(std::move(connection.socket), m_reader);
}

} // namespace monitor
