#pragma once

#include <string>

namespace skype {

// The account's Skype folder, "Skype" in its roaming settings folder, with a trailing '/'.
std::string skypeFolder();

// Creates the folder (and missing parents) with mode 0700 and checks that it is a folder of this account
// that no one else may enter; false with a reason otherwise.
bool preparePrivateFolder(const std::string& folder, std::string& error);

} // namespace skype
