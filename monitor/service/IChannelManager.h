#pragma once

#include "channel/config/TolvaneCmnParams.h"
#include "channel/state/GateMonMsg.h"

#include <memory>
#include <string>
#include <vector>

namespace monitor {

class IChannel;
class IStateMessageSink;

// The channel manager as the main window sees it: the configuration load, the gateway settings, the
// channels in list order, and the dispatcher of state messages with the window's queue behind it.
//
// Threads: everything but the dispatcher runs on the window's thread. `onStateMessage` runs on any
// thread; `setStateSink` waits for a dispatch that is handing a message to the sink it replaces.
class IChannelManager {
public:
    virtual ~IChannelManager() = default;

    // Loads the configuration and logs on to the channels' accounts; false when the load failed.
    virtual bool init(bool serviceMode) = 0;
    // The settings of section "General".
    virtual const CTolvaneCmnParams& settings() const = 0;
    virtual bool skypeInstalled() const = 0;
    // The Skype client program; empty when none is installed.
    virtual std::string skypePath() const = 0;
    // The last load found no configuration file.
    virtual bool configMissingAtLoad() const = 0;
    // The channels in list order, and the first whose "Account" is `number` (none when no channel has it).
    virtual std::vector<std::shared_ptr<IChannel>> channelsInOrder() const = 0;
    virtual std::shared_ptr<IChannel> channelByAccount(int number) const = 0;
    // Where the dispatcher queues every message for the window; null for none. Once this returns, no
    // dispatch touches the sink it replaced: a window clears it before it goes.
    virtual void setStateSink(IStateMessageSink* sink) = 0;
    // The dispatcher: the checkers report here, as the channels do.
    virtual void onStateMessage(const GATEMONMSG& message) = 0;
};

} // namespace monitor
