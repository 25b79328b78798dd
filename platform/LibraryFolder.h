#pragma once

#include "platform/Export.h"

#include <string>

namespace platform {

// Folder of the file that holds the core library's code, with a trailing '/': libVelmarTolvaneCore.so's
// folder, or the program's own when a program (a test) links the core objects directly. Symbolic links
// are resolved. Empty only when the system cannot say.
VT_API std::string coreLibraryFolder();

} // namespace platform
