#include "monitor/service/listeners/TolvaneSocketComm.h"

#include "channel/state/LocalListener.h"
#include "common/FileLogger.h"
#include "monitor/service/listeners/IChannelLookup.h"
#include "monitor/service/channels/TolvaneObj.h"
#include "platform/TcpPeerUid.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace monitor {

CTolvaneSocketComm::~CTolvaneSocketComm()
{
    stop();
}

bool CTolvaneSocketComm::create(IChannelLookup* owner, int port, const char* host)
{
    if (m_thread.running())
        return true;
    m_owner = owner;
    LocalListen listening = listenLocalTcp(host, port);
    if (!listening.socket.valid() || listening.port == 0) {
        logger()->log(CFileLogger::error, "Failed to create channel listener on [%s:%d]", host, port);
        return false;
    }
    m_socket = std::move(listening.socket);
    m_wakeup = std::make_unique<platform::WakeupFd>();
    std::error_code failure;
    if (!m_thread.start([this](std::stop_token stop) { acceptLoop(stop); }, [this] { m_wakeup->raise(); }, &failure)) {
        logger()->log(CFileLogger::error, "Failed to create channel listener on [%s:%d]", host, port);
        m_socket.reset();
        return false;
    }
    m_port = listening.port;
    logger()->log(CFileLogger::info, "Channel listener running on [%s:%d]", host, listening.port);
    return true;
}

void CTolvaneSocketComm::stop()
{
    m_thread.stop();
    m_socket.reset();
    m_port = 0;
}

void CTolvaneSocketComm::acceptLoop(const std::stop_token& stop)
{
    while (!stop.stop_requested()) {
        LocalAccept next = acceptLocalTcp(m_socket.get(), *m_wakeup);
        if (next.result == LocalAccept::Result::Accepted)
            onAccept(std::move(next.socket));
        else if (next.result != LocalAccept::Result::Again)
            return;
    }
}

bool CTolvaneSocketComm::mayConnect(uid_t uid) const
{
    if (uid == 0)
        return true;
    for (const auto& channel : m_owner->channels()) {
        if (channel->accountUid() == uid)
            return true;
    }
    return false;
}

void CTolvaneSocketComm::onAccept(platform::UniqueFd socket)
{
    // Before a byte is read: a stranger could otherwise hold this thread for the first record's time,
    // and the record would name any channel it likes.
    const std::optional<uid_t> uid = platform::tcpPeerUid(socket.get());
    if (!uid || !mayConnect(*uid)) {
        if (uid)
            logger()->log(CFileLogger::warning, "Channel listener refused a connection of user %u", *uid);
        else
            logger()->log(CFileLogger::warning, "Channel listener refused a connection of an unknown user");
        return;
    }
    GATEMONMSG first;
    if (!recvStateMsg(socket.get(), &first, kFirstRecordMs))
        return;
    const std::shared_ptr<CTolvaneObj> channel = m_owner->findChannel(first.channel);
    if (!channel)
        return;
    if (*uid != 0 && *uid != channel->accountUid()) {
        logger()->log(CFileLogger::warning, "Channel listener refused a connection of user %u for channel [%d]", *uid,
                      static_cast<int>(first.channel));
        return;
    }
    channel->attachStateSocket(std::move(socket));
}

bool recvStateMsg(int socket, GATEMONMSG* record, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto* bytes = reinterpret_cast<unsigned char*>(record);
    std::size_t got = 0;
    while (got < sizeof(GATEMONMSG)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd waiting{socket, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t n = ::recv(socket, bytes + got, sizeof(GATEMONMSG) - got, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace monitor
