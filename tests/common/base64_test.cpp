/*
 * Checks the Base64 routines of common against each other. base64Encode and the strict
 * base64Decode must round-trip the listed vectors exactly. base64DecodeLenient skips characters
 * outside the alphabet, decodes a short final group, and gives no value when the output would
 * exceed its byte limit.
 */
#include "common/Base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64, EncodesAndDecodesTheStandardVectors)
{
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xFF\xFE\x3E\x3F", 5), "AP/+Pj8="},
    };
    for (const auto& [bytes, text] : vectors) {
        SCOPED_TRACE(text);
        EXPECT_EQ(common::base64Encode(bytes), text);
        EXPECT_EQ(common::base64Decode(text), bytes);
        // The limit of 100 is above every vector's decoded length, so here the lenient decoder
        // must agree with the strict one.
        EXPECT_EQ(common::base64DecodeLenient(text, 100), bytes);
    }
}

TEST(Base64, StrictDecodingRefusesAnythingButTheEncodedForm)
{
    // Each text has a length that is not a multiple of four, a line break, a blank, padding before
    // data or too much padding, or a character outside the standard alphabet.
    for (const char* text : {"Zm9", "Zm9vY", "Zm9v\r\nYmFy", "Zm 9v", "Zm=v", "Z===", "Zm9v:mFy", "Zm9v-_Fy"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(common::base64Decode(text).has_value());
    }
}

TEST(Base64, LenientDecodingPassesOverForeignCharacters)
{
    const std::pair<const char*, std::string> cases[] = {
        {"Zm9v\r\nYmFy", "foobar"},
        {"=Z=m=9=v", "foo"},
        {"Zm9vYg", "foob"},   // a final group of two characters gives one byte
        {"Zm9vYmE", "fooba"}, // of three, two bytes
        {"Zm9vY", "foo"},     // of one, nothing
        {"\xC3\xA4Zm9v!", "foo"},
        {"", ""},
    };
    for (const auto& [text, bytes] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(common::base64DecodeLenient(text, 100), bytes);
    }
    // A limit equal to the decoded length, six bytes for foobar, passes; a limit of five, or a
    // trailing group that would add a seventh byte, gives no value.
    EXPECT_EQ(common::base64DecodeLenient("Zm9vYmFy", 6), "foobar");
    EXPECT_FALSE(common::base64DecodeLenient("Zm9vYmFy", 5).has_value());
    EXPECT_FALSE(common::base64DecodeLenient("Zm9vYmFyYg", 6).has_value());
}

} // namespace
