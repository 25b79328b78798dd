#include "monitor/service/listeners/TolvaneStateListener.h"

#include "channel/state/RecordStream.h"
#include "common/FileLogger.h"
#include "monitor/service/channels/IChannelOwner.h"
#include "monitor/service/channels/TolvaneObj.h"
#include "platform/WakeupFd.h"

#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace monitor {

// What the thread may still use after the listener is gone.
struct CTolvaneStateListener::Shared {
    std::atomic<bool> stop{false};
    platform::UniqueFd socket;
    platform::WakeupFd wakeup;
};

CTolvaneStateListener::CTolvaneStateListener(CTolvaneObj& channel) : m_channel(channel) {}

CTolvaneStateListener::~CTolvaneStateListener()
{
    if (!m_thread.joinable())
        return;
    m_shared->stop = true;
    m_shared->wakeup.raise();
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach(); // it sees the stop as soon as this dispatch returns, and ends
    else
        m_thread.join();
}

bool CTolvaneStateListener::start(platform::UniqueFd socket, platform::ManualResetEvent& confirmation)
{
    if (m_thread.joinable())
        return false;
    m_shared = std::make_shared<Shared>();
    m_shared->socket = std::move(socket);
    try {
        m_thread = std::thread([shared = m_shared, &channel = m_channel, &confirmation] {
            run(shared, channel, confirmation);
        });
    } catch (const std::system_error& failure) {
        logger()->log(CFileLogger::error, "Cannot start the state listener of channel [%d]: %s", m_channel.account,
                      failure.what());
        return false;
    }
    return true;
}

void CTolvaneStateListener::run(const std::shared_ptr<Shared>& shared, CTolvaneObj& channel,
                                platform::ManualResetEvent& confirmation)
{
    // Seen in the process's thread list (top -H, /proc/<pid>/task/*/comm).
    ::pthread_setname_np(::pthread_self(), "vt-state-listen");
    const int account = channel.account;
    IChannelOwner& owner = channel.owner();
    bool confirmed = false;
    bool strayLogged = false;
    CRecordStream<GATEMONMSG> stream;
    const auto apply = [&](const GATEMONMSG& record) {
        if (shared->stop)
            return false;
        if (record.channel != account) {
            if (!strayLogged)
                logger()->log(CFileLogger::warning, "State records naming channel [%d] dropped on the connection of channel [%d]",
                              static_cast<int>(record.channel), account);
            strayLogged = true;
            return true;
        }
        const std::uint32_t code = record.skypeState & GMS_CODE_MASK;
        if (!channel.loggedIn() && code == GMS_LOGGED_IN) {
            channel.setLoggedIn(true);
            logger()->log(CFileLogger::info, "Skype user [%s] for channel [%s] has logged in",
                          gateMonText(record.skypeUser).c_str(), channel.authUser.c_str());
        }
        if (!confirmed && code == GMS_PENDING_AUTHORIZATION) {
            confirmed = true;
            confirmation.set();
        }
        if (shared->stop)
            return false;
        owner.onStateMessage(record);
        // The dispatch may have released this listener, and with it perhaps the channel.
        return !shared->stop;
    };

    unsigned char buffer[16 * sizeof(GATEMONMSG)];
    for (;;) {
        if (shared->stop)
            return;
        const platform::WakeupFd::Wait wait = shared->wakeup.waitReadable(shared->socket.get());
        if (wait == platform::WakeupFd::Wait::Raised)
            return;
        if (wait != platform::WakeupFd::Wait::Readable)
            break;
        const ssize_t got = ::recv(shared->socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (got <= 0)
            break; // the channel closed the connection, or it failed
        stream.take(buffer, static_cast<std::size_t>(got), apply);
        if (shared->stop)
            return;
    }
    if (!shared->stop)
        channel.onStateSocketClosed();
}

} // namespace monitor
