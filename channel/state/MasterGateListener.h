#pragma once

#include "channel/state/MasterGateReader.h"
#include "channel/state/SlaveGatesCollection.h"
#include "common/Export.h"
#include "platform/OwnedThread.h"
#include "platform/UniqueFd.h"
#include "platform/WakeupFd.h"

#include <atomic>
#include <memory>
#include <stop_token>
#include <vector>

// The master channel's listener on 127.0.0.1 at "MasterPort", where the monitor program (window and
// service) sends the list of idle slave channels; one reader per connection keeps the slave list. Only
// root or this channel's own account may connect: anyone else could make any name a slave, or take a
// name off the list. Readers of ended connections are reaped at each new connection.
//
// Threads: listen and shutdown on the Skype side's thread (start, shutdown); the accept thread makes the
// readers.
class VT_API CMasterGateListener {
public:
    static constexpr const char* kHost = "127.0.0.1";

    CMasterGateListener() = default;
    ~CMasterGateListener();
    CMasterGateListener(const CMasterGateListener&) = delete;
    CMasterGateListener& operator=(const CMasterGateListener&) = delete;

    // Listens and starts accepting; false, with the errors logged, when it cannot (the channel goes on
    // without the master function). Nothing while it listens already.
    bool listen(int port);
    // Stops accepting and ends every reader. Nothing when it does not listen.
    void shutdown();

    CSlaveGatesCollection& slaves() { return m_slaves; }
    int port() const { return m_port.load(); }

private:
    void acceptLoop(const std::stop_token& stop);
    void startReader(platform::UniqueFd socket);
    void reapEnded();

    CSlaveGatesCollection m_slaves;
    // Changed by the accept thread, and by shutdown once that has ended.
    std::vector<std::unique_ptr<CMasterGateReader>> m_readers;
    platform::OwnedThread m_thread{"vt-master-gate"};
    std::atomic<int> m_port{0};
    platform::UniqueFd m_socket;
    std::shared_ptr<platform::WakeupFd> m_wakeup;
};
