#pragma once

#include "common/Export.h"

#include <string>
#include <string_view>

// Text rules of the settings and names the gateway compares: only the letters A to Z have a case, and white
// space is the C runtime's (blank, tab, line feed, vertical tab, form feed, carriage return).
namespace common {

VT_API bool isAsciiSpace(char c);
VT_API std::string_view trimAsciiSpace(std::string_view text);

VT_API bool equalsNoCaseAscii(std::string_view a, std::string_view b);
std::string upperCaseAscii(std::string text);
VT_API std::string lowerCaseAscii(std::string text);

} // namespace common
