#pragma once

#include "common/Export.h"
#include "platform/OwnedThread.h"
#include "platform/UniqueFd.h"
#include "platform/WakeupFd.h"

#include <atomic>
#include <memory>
#include <stop_token>

class CSlaveGatesCollection;

// Reads one connection of the monitor program to the master channel: 44-byte SKYPEACCINFO records, read
// as a stream (a record that comes in parts is completed; records that come together all apply), each
// applied to the slave list. Its thread ends with the connection; the listener then reaps it.
class VT_API CMasterGateReader {
public:
    // `wakeup` is the listener's: raised, every reader ends.
    CMasterGateReader(CSlaveGatesCollection& slaves, platform::UniqueFd socket,
                      std::shared_ptr<const platform::WakeupFd> wakeup);
    ~CMasterGateReader();
    CMasterGateReader(const CMasterGateReader&) = delete;
    CMasterGateReader& operator=(const CMasterGateReader&) = delete;

    // False when the thread cannot be made.
    bool start();
    // The connection has ended and the thread with it.
    bool ended() const { return m_ended.load(); }

private:
    void run(const std::stop_token& stop);

    CSlaveGatesCollection& m_slaves;
    platform::UniqueFd m_socket;
    std::shared_ptr<const platform::WakeupFd> m_wakeup;
    std::atomic<bool> m_ended{false};
    platform::OwnedThread m_thread{"vt-master-read"};
};
