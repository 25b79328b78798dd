/*
 * Checks conversion between UTF-8 and UTF-16 in both directions and the replacement of malformed
 * input with U+FFFD. It also checks the little-endian byte form of UTF-16 and a UTF-8 prefix
 * length that never cuts a character.
 */
#include "platform/TextCodec.h"

#include <gtest/gtest.h>

namespace {

struct RoundTrip {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

TEST(TextCodec, ConvertsBothWays)
{
    const RoundTrip cases[] = {
        {"ascii", "Logger started", u"Logger started"},
        {"two-byte", "Gr\xC3\xBC\xC3\x9F" "e", u"Gr\u00FC\u00DFe"},
        {"three-byte", "Velmar Tolvane\xE2\x84\xA2", u"Velmar Tolvane\u2122"},
        {"surrogate pair", "\xF0\x9F\x93\x9E", u"\U0001F4DE"},
        {"empty", "", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::utf8ToUtf16(c.utf8), c.utf16);
        EXPECT_EQ(platform::utf16ToUtf8(c.utf16), c.utf8);
    }
}

TEST(TextCodec, MalformedInputBecomesReplacementWithoutShiftingLaterText)
{
    EXPECT_EQ(platform::utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
    // A three-byte sequence cut short after two bytes gives one replacement per leftover byte.
    EXPECT_EQ(platform::utf8ToUtf16("a\xE2\x84"), u"a\uFFFD\uFFFD");
    EXPECT_EQ(platform::utf8ToUtf16("\xC0\x80"), u"\uFFFD\uFFFD"); // overlong NUL
    // A lone high surrogate becomes the three UTF-8 bytes of U+FFFD, and the x after it is kept.
    EXPECT_EQ(platform::utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
}

TEST(TextCodec, LittleEndianBytes)
{
    EXPECT_EQ(platform::utf16ToLeBytes(u"A\u2122"), std::string("A\0\x22\x21", 4));
    // A trailing odd byte that cannot form a full unit is dropped.
    EXPECT_EQ(platform::leBytesToUtf16(std::string("A\0\x22\x21\x7F", 5)), u"A\u2122");
}

TEST(TextCodec, PrefixNeverSplitsACharacter)
{
    const std::string s = "ab\xE2\x84\xA2"; // "ab" + 3-byte character
    EXPECT_EQ(platform::utf8PrefixLength(s, 10), 5u);
    EXPECT_EQ(platform::utf8PrefixLength(s, 5), 5u);
    // A limit of 4 falls inside the character at bytes 2 to 4, so the prefix stops before it at 2.
    EXPECT_EQ(platform::utf8PrefixLength(s, 4), 2u);
    EXPECT_EQ(platform::utf8PrefixLength(s, 3), 2u);
    EXPECT_EQ(platform::utf8PrefixLength(s, 2), 2u);
    EXPECT_EQ(platform::utf8PrefixLength(s, 0), 0u);
}

} // namespace
