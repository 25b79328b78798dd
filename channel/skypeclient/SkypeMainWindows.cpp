/*
 * Finds and acts on the Skype client's main windows of one Skype folder. Each function lists the
 * folder's windows through listSkypeWindows, which logs every skipped entry, and keeps only those
 * isSkypeMainWindow accepts. Hiding changes each window's flags and writes them back; closing asks
 * each matching window to close, or only counts it.
 */
#include "channel/skypeclient/SkypeMainWindows.h"

#include "common/FileLogger.h"
#include "skype/protocol/SkypeWindows.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

std::vector<skype::SkypeWindow> listSkypeWindows(const std::string& skypeFolder)
{
    std::vector<std::string> refused;
    auto windows = skype::listWindows(skypeFolder, &refused);
    for (const std::string& reason : refused)
        logger()->log(CFileLogger::warning, "Skype window entry skipped in %s: %s", skypeFolder.c_str(),
                      reason.c_str());
    return windows;
}

bool isSkypeMainWindow(const skype::SkypeWindow& window)
{
    std::string lower = window.className;
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("mainform.unicodeclass") != std::string::npos;
}

void hideSkypeMainWindows(const std::string& skypeFolder)
{
    for (auto& window : listSkypeWindows(skypeFolder)) {
        // A window that is already minimised is left alone, so it is not written again.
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
    // The folder is taken as the calling process's own, by its effective user id.
    return closeSkypeMainWindows(skypeFolder, keep, owner, geteuid());
}

int closeSkypeMainWindows(const std::string& skypeFolder, bool keep, pid_t owner, uid_t folderOwner)
{
    int count = 0;
    for (const auto& window : listSkypeWindows(skypeFolder)) {
        if (!isSkypeMainWindow(window) || (owner != 0 && window.pid != owner))
            continue;
        // With keep set nothing is asked, yet the window still counts.
        if (!keep)
            skype::requestClose(window, folderOwner);
        ++count;
    }
    return count;
}
