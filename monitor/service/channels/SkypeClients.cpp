/*
 * Collects the distinct Skype folders of the channels' accounts and of the running user's roaming
 * data, each with the uid that owns it, then asks the main windows published in each to close.
 */
#include "monitor/service/channels/SkypeClients.h"

#include "channel/skypeclient/SkypeMainWindows.h"
#include "monitor/service/channels/IChannel.h"
#include "platform/KnownFolders.h"

#include <unistd.h>

#include <algorithm>

namespace monitor {

std::vector<SkypeClientFolder> skypeClientFolders(const std::vector<std::shared_ptr<IChannel>>& channels)
{
    std::vector<SkypeClientFolder> folders;
    // A trailing '/' is added before the duplicate check, so 'x' and 'x/' count once, and the
    // first owner added keeps the folder.
    const auto add = [&folders](std::string path, uid_t owner) {
        if (path.empty())
            return;
        if (path.back() != '/')
            path += '/';
        const bool listed = std::any_of(folders.begin(), folders.end(),
                                        [&path](const SkypeClientFolder& folder) { return folder.path == path; });
        if (!listed)
            folders.push_back({std::move(path), owner});
    };
    for (const auto& channel : channels) {
        // The channel's process lock lasts only for this statement; folders that are empty before
        // a logon are dropped.
        if (channel)
            add(channel->process()->skypeFolder(), channel->accountUid());
    }
    const std::string roaming = platform::roamingAppDataFolder();
    if (!roaming.empty())
        add(roaming + (roaming.back() == '/' ? "" : "/") + "Skype/", geteuid());
    return folders;
}

int closeSkypeClients(const std::vector<SkypeClientFolder>& folders, bool keep)
{
    int found = 0;
    // Adds up the count reported for each folder.
    for (const SkypeClientFolder& folder : folders)
        found += closeSkypeMainWindows(folder.path, keep, 0, folder.owner);
    return found;
}

} // namespace monitor
