#pragma once

#include <string_view>

// The next line of a text body from `at` (CRLF or bare LF ends, the end itself not included); `at` moves
// past it. Call it while `at` is below the body's size.
inline std::string_view NextTextLine(std::string_view body, size_t& at)
{
    size_t end = body.find('\n', at);
    if (end == std::string_view::npos)
        end = body.size();
    std::string_view line = body.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}
