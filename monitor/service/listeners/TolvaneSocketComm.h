#pragma once

#include "monitor/service/listeners/FirstRecordWait.h"
#include "monitor/service/listeners/StateReader.h"
#include "platform/OwnedThread.h"
#include "platform/UniqueFd.h"
#include "platform/WakeupFd.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

namespace monitor {

class IChannelLookup;

// The channel listener: the monitor program's end of the channels' state connections, on 127.0.0.1 at
// "ServicePort" (service) or "MonitorPort" (window). Each connection is handed, by the channel number of
// its first record, to that channel, whose state listener has the rest read by this listener's one state
// reader; the first record only names the channel and is not dispatched.
//
// Only a channel may report: a connection is taken from root or from the account of a configured channel
// (anyone else is closed before a byte is read), and then only for the channel its first record names
// when it comes from that channel's account or root.
//
// Every connection is accepted as soon as it comes, whatever the ones before it are still to send: a
// channel talks to its listener only once it has seen the listener take its connection.
//
// Threads: create and stop on the manager's thread; the accept thread hands connections over.
class CTolvaneSocketComm {
public:
    static constexpr const char* kHost = "127.0.0.1";
    // How long a connection let in has for its first record.
    static constexpr std::chrono::milliseconds kFirstRecordWait{500};

    CTolvaneSocketComm() = default;
    ~CTolvaneSocketComm();
    CTolvaneSocketComm(const CTolvaneSocketComm&) = delete;
    CTolvaneSocketComm& operator=(const CTolvaneSocketComm&) = delete;

    // Listens on `host` at `port` (0: one the system chooses) and starts the accept thread; false, with the
    // error logged, when it cannot. Nothing while it runs already.
    bool create(IChannelLookup* owner, int port, const char* host);
    // Stops the accept thread and closes the listening socket; the port becomes 0. Connections handed
    // over stay with their channels.
    void stop();
    // The port bound, 0 when not listening.
    int port() const { return m_port.load(); }

private:
    void acceptLoop(const std::stop_token& stop);
    // One connection just accepted: let in to wait for its first record, or closed.
    void onAccept(platform::UniqueFd socket, CFirstRecordWait& waiting);
    // A connection whose first record came: handed to the channel it names, or closed.
    void place(CFirstRecordWait::Placed connection);
    // Root, or the account of a configured channel.
    bool mayConnect(uid_t uid) const;

    IChannelLookup* m_owner = nullptr;
    std::atomic<int> m_port{0};
    platform::UniqueFd m_socket;
    std::unique_ptr<platform::WakeupFd> m_wakeup;
    // Reads the connections handed over, across stops and starts of the accept thread; goes after it.
    CStateReader m_reader;
    platform::OwnedThread m_thread;
};

} // namespace monitor
