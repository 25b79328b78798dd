#pragma once

#include "common/Export.h"

// The RTP port range a channel runs with: an even first port, an odd last port, at least 12 ports, all
// within 1024..65535. The texts come from the configuration and are read as numbers the way stored
// settings expect (leading digits; none is 0).
struct RtpPortRange {
    static constexpr int kDefaultFirst = 42000;
    static constexpr int kDefaultLast = 42019;
    int first = kDefaultFirst;
    int last = kDefaultLast;
};

// Mends what the configuration gives, with a warning for each change, then logs the range in force.
VT_API RtpPortRange fixRtpPortRange(const char* firstText, const char* lastText);
