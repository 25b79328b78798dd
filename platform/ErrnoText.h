#pragma once

#include "platform/Export.h"

#include <string>

namespace platform {

// The system's text for an errno value, thread-safe.
VT_API std::string errnoText(int code);

// "<what> [<path>]: <errno text>", the form of the file layer's error reports.
VT_API std::string fileError(const char* what, const std::string& path, int code);

} // namespace platform
