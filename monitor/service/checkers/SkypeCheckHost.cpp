/*
 * Works out the host and port the Skype checker probes, from the environment or else the built-in
 * default.
 */
#include "monitor/service/checkers/SkypeCheckHost.h"

#include <charconv>
#include <cstdlib>

namespace monitor {

CheckTarget parseCheckTarget(std::string_view text)
{
    // The last colon splits host from port: "example.test:8080" gives port 8080, while
    // "example.test:80x" and "example.test:" give port 0.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return {std::string(text), kSkypeCheckPort};
    const std::string_view digits = text.substr(colon + 1);
    int port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    const bool valid = error == std::errc() && end == digits.data() + digits.size() && port >= 1 && port <= 65535;
    return {std::string(text.substr(0, colon)), valid ? port : 0};
}

CheckTarget skypeCheckTarget()
{
    const char* chosen = std::getenv("VELMAR_SKYPE_CHECK_HOST");
    // An empty value counts as unset.
    if (chosen == nullptr || *chosen == '\0')
        return {kSkypeCheckHost, kSkypeCheckPort};
    return parseCheckTarget(chosen);
}

} // namespace monitor
