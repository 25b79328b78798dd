#pragma once

#include <string>

#include <sys/types.h>

namespace monitor {

// Who reads the configuration file: root, and the channels as members of "VelmarTolvaneAccounts"; it names
// users and channels, so nobody else does.
constexpr mode_t kConfigFileMode = 0640;

// The id of "VelmarTolvaneAccounts", or -1 while there is no such group.
gid_t channelsGroupId();

// Gives the file to the channels' group (when there is one) with kConfigFileMode, for a file made before the
// group existed or by an earlier version. False, with the reason in `error`, when that fails.
bool shareConfigWithChannels(const std::string& path, std::string* error);

} // namespace monitor
