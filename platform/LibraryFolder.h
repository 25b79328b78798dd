#pragma once

#include "platform/Export.h"

#include <string>

namespace platform {

// Folder of the file that holds this layer's code, with a trailing '/': libVelmarTolvaneBase.so's folder,
// which is also libVelmarTolvaneCore.so's, or the program's own when a program (a test) links the layers
// directly. Symbolic links are resolved. Empty only when the system cannot say.
VT_API std::string coreLibraryFolder();

} // namespace platform
