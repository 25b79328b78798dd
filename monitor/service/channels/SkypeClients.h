#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace monitor {

class IChannel;

// A Skype folder whose clients the window may close before a channel's Skype account is configured, with
// the account it belongs to.
struct SkypeClientFolder {
    std::string path; // with a trailing '/'
    uid_t owner;
};

// The Skype folders of the channels that have one (those logged on to their accounts), and the one of the
// account the window runs as; each folder once.
std::vector<SkypeClientFolder> skypeClientFolders(const std::vector<std::shared_ptr<IChannel>>& channels);

// The Skype main windows published in `folders`: only counted when `keep`, else their clients are also
// asked to close. The number of windows found.
int closeSkypeClients(const std::vector<SkypeClientFolder>& folders, bool keep);

} // namespace monitor
