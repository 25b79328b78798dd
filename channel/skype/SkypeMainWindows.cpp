/*
 * Picks out the client's main windows from the windows listed for a Skype folder, matching the
 * class name without regard to case. It then either hides each window in place or asks it to
 * close.
 */
#include "channel/skype/SkypeMainWindows.h"

#include "skype/protocol/SkypeWindows.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

bool isSkypeMainWindow(const skype::SkypeWindow& window)
{
    std::string lower = window.className;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A substring match, so any class name containing this text matches, whatever its case.
    return lower.find("mainform.unicodeclass") != std::string::npos;
}

void hideSkypeMainWindows(const std::string& skypeFolder)
{
    for (auto& window : skype::listWindows(skypeFolder)) {
        // Windows that are already minimized are skipped, so a repeated call updates nothing
        // again.
        if (!isSkypeMainWindow(window) || window.minimized)
            continue;
        window.minimized = true;
        window.visible = false;
        window.enabled = false;
        skype::updateWindow(window);
    }
}

int closeSkypeMainWindows(const std::string& skypeFolder, bool keep, pid_t owner)
{
    // The folder's owner is taken to be this process's effective uid.
    return closeSkypeMainWindows(skypeFolder, keep, owner, geteuid());
}

int closeSkypeMainWindows(const std::string& skypeFolder, bool keep, pid_t owner, uid_t folderOwner)
{
    int count = 0;
    for (const auto& window : skype::listWindows(skypeFolder)) {
        // An owner of 0 selects windows of any process.
        if (!isSkypeMainWindow(window) || (owner != 0 && window.pid != owner))
            continue;
        // With `keep`, windows are only counted and not closed.
        if (!keep)
            skype::requestClose(window, folderOwner);
        ++count;
    }
    return count;
}
