#pragma once

#include <string>
#include <string_view>

namespace platform {

// The gateway's format strings pass UTF-8 `const char*` text to both "%s" and "%S", while glibc's printf
// reads "%S" as a wide string. Returns the format with every "%S" conversion (without a length modifier)
// spelled "%s"; everything else, "%%" included, is left as it is.
std::string narrowPrintfFormat(std::string_view format);

} // namespace platform
