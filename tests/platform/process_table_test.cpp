#include "platform/AtomicFile.h"
#include "platform/ProcessTable.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

TEST(ProcStatField, CountsTheFieldsAfterTheCommandsLastParenthesis)
{
    struct Case {
        std::string_view stat;
        int field;
        std::string_view expected;
    };
    const std::string_view plain = "42 (sleep) S 7 42 42 0 -1 4194304 1 2 3 4 5 6 7 8 20 0 1 0 123456 8192 100\n";
    const Case cases[] = {
        {plain, 3, "S"},
        {plain, 4, "7"},
        {plain, 22, "123456"},
        {plain, 24, "100"}, // the last field, before the line's end
        {plain, 25, ""},    // past the end
        {plain, 2, ""},     // the command name is not a counted field
        // A name may hold blanks, parentheses and digits of its own.
        {"9 (a) b (c) 1 2) Z 1 9 9 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 777 0 0\n", 3, "Z"},
        {"9 (a) b (c) 1 2) Z 1 9 9 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 777 0 0\n", 22, "777"},
        {"9 (x)\n", 3, ""},
        {"no parenthesis at all", 3, ""},
        {"", 3, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::procStatField(c.stat, c.field), c.expected) << c.stat << " field " << c.field;
}

TEST(ProcStatField, ReadsThisProcessAsTheKernelShowsIt)
{
    std::string stat;
    ASSERT_EQ(platform::readWholeFile("/proc/self/stat", stat, nullptr), platform::ReadStatus::Read);
    EXPECT_EQ(platform::procStatField(stat, 3), "R"sv); // reading its own stat, it runs
    EXPECT_EQ(platform::procStatField(stat, 4), std::to_string(getppid()));
    EXPECT_FALSE(platform::procStatField(stat, 22).empty());
}

} // namespace
