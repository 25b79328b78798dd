#pragma once

namespace monitor {

// The reader of a channel's current state connection, owned by the channel. Destroying it stops its
// thread and closes the connection; destroyed on its own thread (a forced stop inside one of its
// dispatches), it lets that thread end by itself instead of waiting for it.
class IChannelStateListener {
public:
    virtual ~IChannelStateListener() = default;
};

} // namespace monitor
