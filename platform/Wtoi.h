#pragma once

#include "platform/Export.h"

#include <string_view>

namespace platform {

// Decimal value of a text by the C runtime's _wtoi rules, which stored settings rely on: leading white space,
// an optional sign, then digits up to the first other character; no digits give 0. Values beyond the range
// of int saturate at INT_MIN or INT_MAX.
VT_API int wtoi(std::string_view text);

} // namespace platform
