/*
 * Checks SKYPEACCINFO's 44-byte wire form: a 4-byte registered flag followed by a 40-byte name.
 * makeSkypeAccInfo must bound the name like the state message's text fields: at most 39 bytes,
 * never half a UTF-8 character, always terminated.
 */
#include "channel/state/SkypeAccInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(SkypeAccInfo, IsFortyFourZeroBytesByDefault)
{
    const SKYPEACCINFO record;
    unsigned char bytes[sizeof record];
    std::memcpy(bytes, &record, sizeof record);
    // A default record is all zeros, so its name reads as empty and its flag as unregistered.
    EXPECT_EQ(sizeof bytes, 44u);
    for (unsigned char byte : bytes)
        EXPECT_EQ(byte, 0);
}

TEST(SkypeAccInfo, LiesOnTheWireAsRegisteredThenTheName)
{
    const SKYPEACCINFO record = makeSkypeAccInfo(true, "alice");
    unsigned char bytes[sizeof record];
    std::memcpy(bytes, &record, sizeof record);
    const unsigned char expected[] = {1, 0, 0, 0, 'a', 'l', 'i', 'c', 'e', 0};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);
    // Every byte after the terminator stays zero, up to the end of the 44.
    for (size_t i = sizeof expected; i < sizeof bytes; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
}

TEST(SkypeAccInfo, NamesFollowTheStateMessageFieldRules)
{
    struct Case {
        std::string name;
        std::string kept;
    };
    const Case cases[] = {
        {std::string(39, 'a'), std::string(39, 'a')},
        {std::string(45, 'b'), std::string(39, 'b')},
        // A two-byte character that would end at byte 40 is left out whole.
        {std::string(38, 'c') + "\xC3\xA9", std::string(38, 'c')},
        {"", ""},
    };
    for (const auto& c : cases) {
        const SKYPEACCINFO record = makeSkypeAccInfo(false, c.name);
        EXPECT_EQ(record.registered, 0);
        EXPECT_EQ(gateMonText(record.skypeName), c.kept);
        EXPECT_EQ(record.skypeName[39], '\0');
    }
}

} // namespace
