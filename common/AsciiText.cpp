/*
 * Byte-wise ASCII helpers: each char is tested or mapped alone, so bytes outside A–Z and a–z,
 * UTF-8 ones included, pass through unchanged. The converters change the copy they take by value.
 */
#include "common/AsciiText.h"

#include <algorithm>

namespace common {
namespace {

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char upperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

bool isAsciiSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The result views the caller's text; text of spaces only gives an empty view.
std::string_view trimAsciiSpace(std::string_view text)
{
    while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isAsciiSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool equalsNoCaseAscii(std::string_view a, std::string_view b)
{
    // Sizes are compared first, so std::equal never reads past b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

std::string upperCaseAscii(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), upperAscii);
    return text;
}

std::string lowerCaseAscii(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), lowerAscii);
    return text;
}

} // namespace common
