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
// Threads: everything but the dispatcher runs on the window's thread, or, for `init`, beside it while the
// window's thread waits for it. `onStateMessage` runs on any thread; `setStateSink` waits for a dispatch
// that is handing a message to the sink it replaces.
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

    // The window's commands and dialogs (window thread).
    // Takes every setting of section "General" from `changed` (not its file or section); the caller saves them.
    virtual void changeSettings(const CTolvaneCmnParams& changed) = 0;
    // A channel of this manager that is in no list: a new channel or a working copy.
    virtual std::shared_ptr<IChannel> newChannel() = 0;
    // Works out the next suggested "AuthID" and "LocalPort" from the list.
    virtual void suggestNext() = 0;
    virtual int nextAuthId() const = 0;
    virtual int nextLocalPort() const = 0;
    // False, with the channel not taken, when its "AuthUser" is empty or another channel has it.
    virtual bool addChannel(std::shared_ptr<IChannel> channel) = 0;
    virtual bool removeChannel(const IChannel* channel) = 0;
    // 1 valid, 2 invalid, after its own message boxes over `owner`. `listed` is the channel of the list
    // that `edited` is a copy of (for a new channel, `edited` itself).
    virtual int validateChannel(const IChannel& edited, const IChannel* listed, void* owner) = 0;
    // Writes the configuration file; false, after the error box, when it could not be written.
    virtual bool saveConfiguration() = 0;
    // The listener, checkers and notifier again, over changed settings.
    virtual void restartServices() = 0;
    // Tries the channels' state listener again when it could not take its port (another program held it),
    // logging the outcome; nothing while it listens. True when it listens.
    virtual bool retryChannelListener() = 0;
    virtual bool importProvisioning(void* owner, const std::string& path) = 0;
    // Open the service's and the window's log file for the person at the screen; false when there is none.
    virtual bool openServiceLog() = 0;
    virtual bool openMonitorLog() = 0;
};

} // namespace monitor
