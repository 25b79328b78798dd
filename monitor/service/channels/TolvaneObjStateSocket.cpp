// The channel's side of its state connection (the channel listener hands it over, the state listener
// reports its end).

#include "monitor/service/channels/IChannelOwner.h"
#include "monitor/service/channels/TolvaneObj.h"
#include "monitor/service/listeners/TolvaneStateListener.h"

namespace monitor {

bool CTolvaneObj::attachStateSocket(platform::UniqueFd socket, CStateReader& reader)
{
    // The reader before goes first, so that no two readers of this channel dispatch at once.
    detachStateListener();
    auto listener = std::make_unique<CTolvaneStateListener>(*this, reader);
    if (!listener->start(std::move(socket), m_confirmation))
        return false;
    setStateListener(std::move(listener));
    return true;
}

void CTolvaneObj::onStateSocketClosed()
{
    GATEMONMSG stopped;
    stopped.sipState = GMS_CHANNEL_STOPPED;
    stopped.skypeState = 0;
    stopped.channel = static_cast<std::int16_t>(account);
    m_owner.onStateMessage(stopped);
}

} // namespace monitor
