#pragma once

#include "platform/Export.h"

#include <cstdint>

namespace platform {

// Milliseconds of the monotonic clock: unaffected by changes of the wall clock, and 64 bits wide so that,
// unlike a 32-bit tick count, it never wraps.
VT_API std::uint64_t tickCount64();

} // namespace platform
