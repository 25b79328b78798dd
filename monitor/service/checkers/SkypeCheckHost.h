#pragma once

#include <string>
#include <string_view>

// Where the Skype checker probes the Skype web site.
namespace monitor {

struct CheckTarget {
    std::string host;
    int port = 0;

    friend bool operator==(const CheckTarget&, const CheckTarget&) = default;
};

inline constexpr const char* kSkypeCheckHost = "www.skype.com";
inline constexpr int kSkypeCheckPort = 80;

// "host" (port 80) or "host:port". A port that is not a number from 1 to 65535 gives port 0, so that the
// checker starts no probe rather than probe a place no one asked for.
CheckTarget parseCheckTarget(std::string_view text);

// VELMAR_SKYPE_CHECK_HOST when set and not empty, for tests and computers without the internet; otherwise
// www.skype.com on port 80.
CheckTarget skypeCheckTarget();

} // namespace monitor
