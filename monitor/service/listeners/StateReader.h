#pragma once

#include "platform/ManualResetEvent.h"
#include "platform/OwnedThread.h"
#include "platform/UniqueFd.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace monitor {

class CTolvaneObj;

// The one thread that reads every channel's state connection of a channel listener and hands each record
// to its channel's manager. An idle channel sends a record a second to each listener: a thread of its own
// per channel woke once per record, and the wake-ups cost far more than the records. This thread waits
// for all connections at once and, while records keep coming, gathers them for a moment so that one
// wake-up serves those of many channels; a record is dispatched at most `kGather` after it came.
//
// Per connection it does what a channel's own reader did: the stream is read as a stream (a record that
// comes in parts is completed, records that come together all apply); the channel's logged-in flag is set
// on its first GMS_LOGGED_IN and its confirmation event on the connection's first
// GMS_PENDING_AUTHORIZATION; a record naming another channel is dropped; a connection the channel closes
// reports the channel stopped.
//
// Threads: `add` and `remove` from any thread, the reading thread included (a dispatch that releases a
// channel's reader). The reading thread starts with the first connection and stops with the object;
// connections still read then are closed without a report.
class CStateReader {
public:
    // While records keep coming, a round of reading begins at most this long after the one before.
    static constexpr std::chrono::milliseconds kGather{100};

    // A connection being read; `remove` ends its reading.
    struct Connection;

    CStateReader();
    ~CStateReader();
    CStateReader(const CStateReader&) = delete;
    CStateReader& operator=(const CStateReader&) = delete;

    // Reads `socket` as `channel`'s state connection from now on; null, with the error logged, when the
    // reading thread cannot be made.
    std::shared_ptr<Connection> add(platform::UniqueFd socket, CTolvaneObj& channel,
                                    platform::ManualResetEvent& confirmation);
    // Stops reading `connection` and closes it once no dispatch of it runs any more: off the reading thread
    // it waits for a dispatch of it in flight; on the reading thread (inside a dispatch) nothing of the
    // connection is touched after that dispatch returns. Harmless after the reader stopped.
    static void remove(const std::shared_ptr<Connection>& connection);

private:
    struct Core;
    static void run(const std::shared_ptr<Core>& core, const std::stop_token& stop);
    // One ready connection's turn: what it has is read and dispatched.
    static void serve(Core& core, std::uint64_t id);

    std::shared_ptr<Core> m_core;
    platform::OwnedThread m_thread;
};

} // namespace monitor
