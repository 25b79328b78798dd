#pragma once

#include "platform/Export.h"

#include <string>
#include <string_view>

// Text inside the programs is UTF-8; files whose format is UTF-16LE are converted at the file boundary only.
// The monitor program converts its configuration file with the exported ones.
namespace platform {

// UTF-8 to UTF-16 code units. Invalid sequences become U+FFFD, so a bad byte never shifts later text.
VT_API std::u16string utf8ToUtf16(std::string_view utf8);

// UTF-16 code units to UTF-8. Unpaired surrogates become U+FFFD.
VT_API std::string utf16ToUtf8(std::u16string_view utf16);

// UTF-16 code units as little-endian bytes, and back (an odd trailing byte is dropped).
VT_API std::string utf16ToLeBytes(std::u16string_view utf16);
std::u16string leBytesToUtf16(std::string_view bytes);

// Length of the longest prefix of `utf8` that fits in `maxBytes` without splitting a character.
VT_API size_t utf8PrefixLength(std::string_view utf8, size_t maxBytes);

} // namespace platform
