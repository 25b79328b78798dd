/*
 * Checks that wtoi skips leading blanks, takes one optional sign and stops at the first non-digit,
 * reading decimal only. Values beyond the int range are clamped to INT_MAX or INT_MIN.
 */
#include "platform/Wtoi.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(Wtoi, FollowsTheRuntimeRules)
{
    struct Case {
        const char* text;
        int expected;
    };
    const Case cases[] = {
        {"42", 42},
        {"  \t42", 42},
        {"+7", 7},
        {"-1", -1},
        {"5080 ", 5080},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"- 5", 0},
        {"0x1F", 0},
        {"007", 7},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"99999999999999999999", INT_MAX},
        {"-99999999999999999999", INT_MIN},
    };
    // Twenty-digit inputs overflow even a 64-bit integer, yet the cases expect them clamped like
    // any other out-of-range value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::wtoi(c.text), c.expected);
    }
}

} // namespace
