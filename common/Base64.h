#pragma once

#include "common/Export.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// Base64 with the standard alphabet and "=" padding (RFC 4648), on one line.
VT_API std::string base64Encode(std::string_view bytes);

// The strict reverse of base64Encode: anything but alphabet characters and the final padding is refused.
VT_API std::optional<std::string> base64Decode(std::string_view text);

// The forgiving reading that hand-written values rely on: every character outside the alphabet ("=", line
// breaks, anything else) is passed over, each group of four alphabet characters gives three bytes and a final
// group of n characters (6 * n) / 8 bytes. Nothing when the result would be longer than `maxBytes`.
std::optional<std::string> base64DecodeLenient(std::string_view text, size_t maxBytes);

} // namespace common
