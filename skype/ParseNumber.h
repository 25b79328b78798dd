#pragma once

#include <charconv>
#include <string_view>

namespace skype {

// A whole decimal number (an optional leading "-", digits only) within [minimum, maximum].
inline bool parseNumber(std::string_view text, long long minimum, long long maximum, long long& value)
{
    if (text.empty() || text.size() > 20)
        return false;
    long long parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size() || parsed < minimum || parsed > maximum)
        return false;
    value = parsed;
    return true;
}

} // namespace skype
