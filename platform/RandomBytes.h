#pragma once

#include "platform/Export.h"

#include <cstddef>
#include <cstdint>

namespace platform {

// Fills the buffer from the kernel's random source (getrandom). Blocks only until the pool is
// seeded at boot; false when the kernel refuses, which leaves the buffer unspecified.
VT_API bool RandomBytes(void* buffer, std::size_t length);

// One random 32-bit value; falls back to a clock-derived mix only when the kernel refuses.
VT_API std::uint32_t RandomU32();

} // namespace platform
