/*
 * Checks that narrowPrintfFormat turns each %S conversion into %s, keeping its flags, width,
 * precision and positional index. It leaves %%, %lS, other conversions and a lone trailing percent
 * unchanged.
 */
#include "platform/PrintfFormat.h"

#include <gtest/gtest.h>

namespace {

TEST(PrintfFormat, NarrowsOnlyWideStringConversions)
{
    const struct {
        const char* format;
        const char* expected;
    } cases[] = {
        {"%S", "%s"},
        {"a %s b %S c", "a %s b %s c"},
        {"%-20S|%.*S|%*.3S", "%-20s|%.*s|%*.3s"},
        {"%2$S %1$d", "%2$s %1$d"},
        {"100%% Sure %%S", "100%% Sure %%S"},
        {"%d%S%u", "%d%s%u"},
        {"%lS stays wide", "%lS stays wide"},
        {"Size %zu, Status", "Size %zu, Status"},
        {"trailing %", "trailing %"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // The trace shows which format failed, since all cases run in one test.
        EXPECT_EQ(platform::narrowPrintfFormat(c.format), c.expected);
    }
}

} // namespace
