#pragma once

#include "monitor/service/listeners/IChannelStateListener.h"
#include "monitor/service/listeners/StateReader.h"
#include "platform/ManualResetEvent.h"
#include "platform/UniqueFd.h"

#include <memory>

namespace monitor {

class CTolvaneObj;

// A channel's current state connection, read by the channel listener's state reader, which hands every
// record to the channel manager's dispatcher (what it does with each record: `CStateReader`).
//
// Destroying the listener stops the reading and closes the connection. On any other thread it waits for
// a dispatch of the connection in flight; on the reading thread (a dispatch that ends with this channel's
// listener released) nothing of the connection is touched after that dispatch returns.
class CTolvaneStateListener final : public IChannelStateListener {
public:
    CTolvaneStateListener(CTolvaneObj& channel, CStateReader& reader);
    ~CTolvaneStateListener() override;
    CTolvaneStateListener(const CTolvaneStateListener&) = delete;
    CTolvaneStateListener& operator=(const CTolvaneStateListener&) = delete;

    // Starts reading `socket`; false when the reader cannot take it.
    bool start(platform::UniqueFd socket, platform::ManualResetEvent& confirmation);

private:
    CTolvaneObj& m_channel;
    CStateReader& m_reader;
    std::shared_ptr<CStateReader::Connection> m_connection;
};

} // namespace monitor
