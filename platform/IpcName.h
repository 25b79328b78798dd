#pragma once

#include "platform/Export.h"

#include <string>
#include <string_view>

namespace platform {

// Every name the gateway gives to shared memory or to an abstract socket starts with this prefix:
// "VelmarTolvane." unless VELMAR_IPC_PREFIX says otherwise, so that parallel test runs never meet
// each other or a running gateway. Read on every call.
VT_API std::string ipcPrefix();

// The prefixed IPC name of `name`, or an empty text when it cannot be one: an empty name, or a '/'
// or NUL in the name or the prefix (shared-memory names are single path components).
VT_API std::string ipcName(std::string_view name);

} // namespace platform
