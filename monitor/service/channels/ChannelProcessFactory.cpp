/*
 * Each channel gets its own CChannelProcess, built from a copy of the settings that the returned
 * factory captured by value.
 */
#include "monitor/service/channels/ChannelProcessFactory.h"

#include "monitor/service/channels/ChannelProcess.h"

namespace monitor {

ChannelProcessFactory channelProcessFactory(ChannelProcessSettings settings)
{
    return [settings](CTolvaneObj& channel, IChannelOwner& owner) -> std::unique_ptr<IChannelProcess> {
        return std::make_unique<CChannelProcess>(channel, owner, settings);
    };
}

} // namespace monitor
