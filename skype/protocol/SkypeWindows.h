#pragma once

#include "platform/Export.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace skype {

// The stand-in client's top-level windows. A client publishes each as an entry file in the "windows"
// subfolder of its Skype folder; a channel of the same account lists them, changes their state (minimise,
// hide, disable) and asks their owner to close. An entry whose owner no longer runs is ignored.
struct SkypeWindow {
    std::string entry; // path of the entry file
    std::string className;
    std::string title;
    pid_t pid = 0;
    unsigned long long startTime = 0; // the owner's start, so that a reused pid is not taken for it
    bool visible = true;
    bool minimized = false;
    bool enabled = true;
    bool active = false; // brought to the foreground with the keyboard focus
    bool positioned = false; // left and top were set
    int left = 0;
    int top = 0;
};

// The text of a window's entry, and the window it describes; false for an entry without its owner's pid,
// start time or class. The entry's path is not part of its text.
VT_API std::string windowEntryText(const SkypeWindow& window);
VT_API bool parseWindowEntry(const std::string& text, SkypeWindow& window);

// Moves the window (without resizing it) so that its top-left corner lies at (left, top) on the screen,
// shows and restores it and makes it the active window.
VT_API void placeWindowAt(SkypeWindow& window, int left, int top);

// The start time of a running process (clock ticks after boot); 0 when there is no such process.
VT_API unsigned long long processStartTime(pid_t pid);

// Writes the window's entry for the calling process (pid and start time filled in); false with a reason.
bool publishWindow(const std::string& skypeFolder, SkypeWindow& window, std::string& error);

// Removes the entry.
void withdrawWindow(const SkypeWindow& window);

// Every window whose owner still runs, in no particular order. An entry that is not a small regular file (the
// account may put a FIFO, a device or a link there) is skipped, with the reason added to `refused`.
VT_API std::vector<SkypeWindow> listWindows(const std::string& skypeFolder,
                                            std::vector<std::string>* refused = nullptr);

// Stores the window's state flags in its entry; false when the entry is gone or its owner has ended.
bool updateWindow(const SkypeWindow& window);

// Asks the window's owner to close (the close request of a program without a visible window, SIGTERM),
// only while the owner is the process that published it and runs under this account.
bool requestClose(const SkypeWindow& window);

// The same, and for root also a client of `folderOwner`: the account whose Skype folder the window was
// listed from, as the caller knows it (not as the folder's path claims, which that account controls),
// and only from an entry that account wrote itself.
VT_API bool requestClose(const SkypeWindow& window, uid_t folderOwner);

} // namespace skype
