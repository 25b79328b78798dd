#pragma once

#include "common/Export.h"
#include "skype/protocol/SkypeWindows.h"

#include <sys/types.h>

#include <string>
#include <vector>

// The Skype client's main windows of one account (its Skype folder): those whose class holds
// "MainForm.UnicodeClass", compared without regard to case.

// Every window of the Skype folder (skype::listWindows); each entry skipped as unsafe is logged as a warning.
VT_API std::vector<skype::SkypeWindow> listSkypeWindows(const std::string& skypeFolder);

// Whether the window is one of them.
VT_API bool isSkypeMainWindow(const skype::SkypeWindow& window);

// Minimises, hides and disables every such window that is not minimised already.
VT_API void hideSkypeMainWindows(const std::string& skypeFolder);

// Asks every such window of the client process `owner` to close (0: of any process), or only counts them
// when `keep` is set; the number of windows found. Only this account's own clients are asked.
VT_API int closeSkypeMainWindows(const std::string& skypeFolder, bool keep, pid_t owner);

// The same for the Skype folder of the account `folderOwner`, whose clients root may also ask to close.
VT_API int closeSkypeMainWindows(const std::string& skypeFolder, bool keep, pid_t owner, uid_t folderOwner);
