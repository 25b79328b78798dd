#pragma once

namespace monitor {

// The reader of a channel's current state connection, owned by the channel. Destroying it stops its
// thread and closes the connection, so it must not be destroyed on its own thread.
class IChannelStateListener {
public:
    virtual ~IChannelStateListener() = default;
};

} // namespace monitor
