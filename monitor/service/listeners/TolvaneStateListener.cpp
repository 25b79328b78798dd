/*
 * Registers the channel's state socket with the shared CStateReader once, and removes that
 * connection when the listener is destroyed.
 */
#include "monitor/service/listeners/TolvaneStateListener.h"

namespace monitor {

CTolvaneStateListener::CTolvaneStateListener(CTolvaneObj& channel, CStateReader& reader)
    : m_channel(channel), m_reader(reader)
{
}

CTolvaneStateListener::~CTolvaneStateListener()
{
    CStateReader::remove(m_connection);
}

bool CTolvaneStateListener::start(platform::UniqueFd socket, platform::ManualResetEvent& confirmation)
{
    // A second start fails and keeps the first connection.
    if (m_connection)
        return false;
    m_connection = m_reader.add(std::move(socket), m_channel, confirmation);
    return m_connection != nullptr;
}

} // namespace monitor
