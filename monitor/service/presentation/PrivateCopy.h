#pragma once

#include <string>

namespace monitor {

// Writes `content` as `fileName` into a new folder of its own in the temporary folder, readable only by the
// desktop user the window opens files for (desktopUserUid), or by this process's user without one: a file
// another account controls is shown through such a copy, never opened where it lies. The copy's path, or
// empty with the reason in `error`.
std::string writePrivateCopy(const std::string& fileName, const std::string& content, std::string* error);

} // namespace monitor
