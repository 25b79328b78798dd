#pragma once

#include "monitor/service/listeners/IChannelStateListener.h"
#include "platform/ManualResetEvent.h"
#include "platform/UniqueFd.h"

#include <memory>
#include <thread>

namespace monitor {

class CTolvaneObj;

// Reads one channel's state connection on a thread of its own and hands every record to the channel
// manager's dispatcher. The stream is read as a stream: a record that comes in parts is completed, and
// records that come together all apply. It also sets the channel's logged-in flag on the first
// GMS_LOGGED_IN, signals the channel's confirmation event on the connection's first
// GMS_PENDING_AUTHORIZATION, and, when the channel closes the connection, reports the channel stopped.
// A record that names another channel is dropped: the connection was granted to this channel alone.
//
// Destroying the listener stops its thread and closes the connection. On any other thread it waits for
// the thread; on its own thread (a dispatch that ends with this channel's listener released) it lets the
// thread end by itself, and the thread then touches nothing but its own state.
class CTolvaneStateListener final : public IChannelStateListener {
public:
    explicit CTolvaneStateListener(CTolvaneObj& channel);
    ~CTolvaneStateListener() override;
    CTolvaneStateListener(const CTolvaneStateListener&) = delete;
    CTolvaneStateListener& operator=(const CTolvaneStateListener&) = delete;

    // Starts reading `socket`; false when the thread cannot be made.
    bool start(platform::UniqueFd socket, platform::ManualResetEvent& confirmation);

private:
    struct Shared;
    static void run(const std::shared_ptr<Shared>& shared, CTolvaneObj& channel,
                    platform::ManualResetEvent& confirmation);

    CTolvaneObj& m_channel;
    std::shared_ptr<Shared> m_shared;
    // Not an OwnedThread: destroyed on its own thread (a forced stop inside one of its dispatches) it detaches.
    std::thread m_thread;
};

} // namespace monitor
