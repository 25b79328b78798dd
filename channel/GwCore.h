#pragma once

#include "common/Export.h"

namespace platform {
class Window;
}

// The entry points through which a host process runs one channel. Calling order: gwcoreSetPaths,
// gwcoreCreate, gwcoreConnect (may be repeated), gwcoreLogout, gwcoreShutdown; all on the thread that
// owns the host window. Results are nonzero for success, as BOOL.
extern "C" {

// The channel's data path; null restores the core library's folder.
VT_API void gwcoreSetPaths(const char* dataPath);

// Creates the channel controller as a hidden child of the host window. 0 when a controller exists
// already (nothing changes) or its window could not be made (the controller stays until gwcoreShutdown).
VT_API int gwcoreCreate(platform::Window* hostWindow);

// Takes over the configuration mode (also without a controller), then logs out, loads the configuration
// file and connects the channel again. Nonzero when a controller exists.
VT_API int gwcoreConnect(const char* configurationPath, int configurationMode);

// Ends the channel's calls and its registration. Nonzero when a controller exists.
VT_API int gwcoreLogout();

// Destroys the controller's window when it still exists, deletes the controller and ends every thread the
// channel started. A later gwcoreCreate may start again.
VT_API void gwcoreShutdown();
}
