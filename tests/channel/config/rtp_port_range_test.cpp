// The RTP port range a channel runs with, mended from what the configuration gives.
#include "channel/config/RtpPortRange.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(RtpPortRange, MendsTheConfiguredRangeWithAWarningForEachChange)
{
    struct Case {
        const char* first;
        const char* last;
        int expectedFirst;
        int expectedLast;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {"22500", "23001", 22500, 23001, {}},
        {"22501", "22510", 22502, 22513,
         {"RTP first port should be even, fixed to [22502]", "RTP last port should be odd, fixed to [22511]",
          "RTP port range should be min 12, fixed to [22502-22513]"}},
        // Unset (0 or no digits) starts at 40000, which is above the default last port: the default range.
        {"0", "23000", 42000, 42019,
         {"RTP last port should be odd, fixed to [23001]",
          "RTP first port is above the last port, defaulted to [42000-42019]"}},
        {"none", "50001", 40000, 50001, {}},
        {"100", "2001", 1024, 2001, {"RTP first port should be at least 1024, fixed to [1024]"}},
        {"1023", "2001", 1024, 2001, {"RTP first port should be at least 1024, fixed to [1024]"}},
        {"30000", "70001", 30000, 65535, {"RTP last port should be at most 65535, fixed to [65535]"}},
        {"30000", "20001", 42000, 42019, {"RTP first port is above the last port, defaulted to [42000-42019]"}},
        {"30000", "-4", 42000, 42019,
         {"RTP last port should be odd, fixed to [-3]",
          "RTP first port is above the last port, defaulted to [42000-42019]"}},
        // Twelve ports that would run past the last port move down instead.
        {"65530", "65535", 65524, 65535, {"RTP port range should be min 12, fixed to [65524-65535]"}},
        {"30000", "30011", 30000, 30011, {}},
        {"30000", "30009", 30000, 30011, {"RTP port range should be min 12, fixed to [30000-30011]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + "-" + c.last);
        vt_test::LogCapture log;
        const RtpPortRange range = fixRtpPortRange(c.first, c.last);
        EXPECT_EQ(range.first, c.expectedFirst);
        EXPECT_EQ(range.last, c.expectedLast);
        EXPECT_EQ(log.messages("Warning"), c.warnings);
        const std::vector<std::string> info = log.messages("Info");
        ASSERT_FALSE(info.empty());
        EXPECT_EQ(info.back(), "RTP port range set to [" + std::to_string(c.expectedFirst) + "-" +
                                   std::to_string(c.expectedLast) + "]");
        // Whatever came in, the range is usable: even first, odd last, at least 12 ports, all in range.
        EXPECT_EQ(range.first % 2, 0);
        EXPECT_EQ(range.last % 2, 1);
        EXPECT_GE(range.last - range.first, 11);
        EXPECT_GE(range.first, 1024);
        EXPECT_LE(range.last, 65535);
    }
}

} // namespace
