#pragma once

#include <string>
#include <string_view>

// Where the channel host keeps its files.
namespace host {

// The channel's own folder, with a trailing separator: "_VelmarTolvane" in the account's local
// application data. It holds the log file and titles the single-instance marker; the monitor creates it.
std::string channelDataPath();

// The gateway's configuration file in the common application data.
std::string configurationFilePath();

// The channel's own stop event is named by the account name with the letters A to Z lowered.
std::string channelEventName(std::string_view userName);

} // namespace host
