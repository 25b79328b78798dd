#include "platform/PrintfFormat.h"

namespace platform {
namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

size_t skipDigits(std::string_view s, size_t i)
{
    while (i < s.size() && isDigit(s[i])) {
        ++i;
    }
    return i;
}

// Skips a width or precision: digits, or "*" with an optional "n$" position.
size_t skipCount(std::string_view s, size_t i)
{
    if (i < s.size() && s[i] == '*') {
        const size_t j = skipDigits(s, i + 1);
        return (j > i + 1 && j < s.size() && s[j] == '$') ? j + 1 : i + 1;
    }
    return skipDigits(s, i);
}

} // namespace

std::string narrowPrintfFormat(std::string_view format)
{
    std::string out(format);
    size_t i = 0;
    while ((i = out.find('%', i)) != std::string::npos) {
        ++i;
        if (i < out.size() && out[i] == '%') {
            ++i;
            continue;
        }
        // Argument position "n$".
        const size_t digitsEnd = skipDigits(out, i);
        if (digitsEnd > i && digitsEnd < out.size() && out[digitsEnd] == '$') {
            i = digitsEnd + 1;
        }
        while (i < out.size() && std::string_view("-+ #0'").find(out[i]) != std::string_view::npos) {
            ++i;
        }
        i = skipCount(out, i);
        if (i < out.size() && out[i] == '.') {
            i = skipCount(out, i + 1);
        }
        if (i < out.size() && out[i] == 'S') {
            out[i] = 's';
        }
        // Any length modifier and conversion character are passed over by the next search for '%'.
    }
    return out;
}

} // namespace platform
