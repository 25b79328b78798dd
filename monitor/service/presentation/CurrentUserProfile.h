#pragma once

namespace monitor {

// Before the window opens a file or a link for the person at the screen: the account the process runs as must
// have a passwd entry and a home folder, which the desktop's opener needs. Logs the outcome; true when
// "Current user profile successfully loaded".
bool loadCurrentUserProfile();

} // namespace monitor
