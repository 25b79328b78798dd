#pragma once

#include <string>

// Where the channel host keeps its files.
namespace host {

// The channel's own folder, with a trailing separator: "_VelmarTolvane" in the account's local
// application data. It holds the log file and titles the single-instance marker; the monitor creates it.
std::string channelDataPath();

// The gateway's configuration file in the common application data.
std::string configurationFilePath();

} // namespace host
