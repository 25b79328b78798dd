#pragma once

#include "monitor/service/channels/IChannelProcess.h"

#include <string>

namespace monitor {

class IDesktopOpener;

// What the processes of every channel share.
struct ChannelProcessSettings {
    // The folder of the channel host program "VelmarTolvane", with a trailing separator.
    std::string binFolder;
    // Opens a channel's log for the person at the screen; null where no one looks (the service).
    IDesktopOpener* desktopOpener = nullptr;
};

// Makes each channel's processes: its Skype client and channel host program run as the channel's account.
ChannelProcessFactory channelProcessFactory(ChannelProcessSettings settings);

} // namespace monitor
