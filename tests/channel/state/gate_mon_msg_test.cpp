/*
 * Pins down GATEMONMSG as a packed 94-byte record that goes on the wire low byte first. It holds a
 * 4-byte SIP state, a 4-byte Skype state whose code and flags split by masks, a 2-byte channel, a
 * 4-byte balance and two 40-byte text fields. Records cross the wire as raw memory copies, so
 * these tests compare bytes directly. gateMonSetText and gateMonText keep each name inside its
 * field, and gateMonChannelOf turns an account name into a channel number.
 */
#include "channel/state/GateMonMsg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Copies the record's raw memory, so any gap between fields or reordering shows up as a size or
// byte mismatch against the expected bytes.
std::string bytesOf(const GATEMONMSG& record)
{
    return std::string(reinterpret_cast<const char*>(&record), sizeof(record));
}

std::string zeros(std::size_t count)
{
    return std::string(count, '\0');
}

TEST(GateMonMsg, RecordLiesOnTheWireAsTheReadersExpectIt)
{
    GATEMONMSG record;
    record.sipState = GMS_SIP_REGISTERED;
    record.skypeState = GMS_FLAG_ONLINE | GMS_INCOMING_CALL;
    record.channel = 7;
    record.balance = 0x01020304;
    gateMonSetText(record.skypeUser, "chanuser07");
    gateMonSetText(record.peer, "alice");

    // Offsets follow from the sizes: 4 + 4 + 2 + 4 puts skypeUser at 14 and peer at 54, and each
    // name is zero-padded to its 40 bytes, so 10 + 30 and 5 + 35.
    const std::string golden = std::string("\x03\x00\x00\x00", 4) +   // sipState
                               std::string("\x04\x00\x00\x08", 4) +   // skypeState: code 4, online flag
                               std::string("\x07\x00", 2) +           // channel
                               std::string("\x04\x03\x02\x01", 4) +   // balance
                               "chanuser07" + zeros(30) + "alice" + zeros(35);
    ASSERT_EQ(golden.size(), 94u);
    EXPECT_EQ(bytesOf(record), golden);

    // Negative numbers in two's complement, low byte first.
    record.channel = -1;
    record.balance = -2;
    const std::string bytes = bytesOf(record);
    // Channel sits at offset 8 and balance right after it at 10, with no alignment gap after the
    // two-byte field.
    EXPECT_EQ(bytes.substr(8, 2), std::string("\xFF\xFF", 2));
    EXPECT_EQ(bytes.substr(10, 4), std::string("\xFE\xFF\xFF\xFF", 4));
}

TEST(GateMonMsg, ReceivedBytesDecodeToTheFields)
{
    std::string wire = std::string("\x01\x00\x00\x00", 4) + std::string("\x07\x00\x00\x20", 4) +
                       std::string("\x0C\x00", 2) + std::string("\xFA\x00\x00\x00", 4) + "user" + zeros(36) +
                       std::string(40, 'p'); // a peer field that a sender left unterminated
    ASSERT_EQ(wire.size(), sizeof(GATEMONMSG));
    GATEMONMSG record;
    std::memcpy(&record, wire.data(), sizeof(record));

    // Copies: the packed fields may not be bound to references.
    const std::int32_t sipState = record.sipState;
    const std::uint32_t skypeState = record.skypeState;
    const std::int16_t channel = record.channel;
    const std::int32_t balance = record.balance;
    EXPECT_EQ(sipState, GMS_SIP_NOT_REGISTERED);
    // One skypeState word carries a state code and flag bits together; the masks separate them, so
    // a single record reports logged-in and do-not-disturb at once.
    EXPECT_EQ(skypeState & GMS_CODE_MASK, GMS_LOGGED_IN);
    EXPECT_EQ(skypeState & GMS_FLAGS_MASK, GMS_FLAG_DND);
    EXPECT_EQ(channel, 12);
    EXPECT_EQ(balance, 250);
    EXPECT_EQ(gateMonText(record.skypeUser), "user");
    EXPECT_EQ(gateMonText(record.peer), std::string(40, 'p')); // never read past the field
}

TEST(GateMonMsg, NamesAreCutOnACharacterBoundaryAndTerminated)
{
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    const std::string eAcute = "\xC3\xA9";   // two bytes
    const std::string smile = "\xF0\x9F\x98\x80"; // four bytes
    struct Case {
        const char* label;
        std::string text;
        std::string stored;
    };
    // A name keeps at most 39 bytes, leaving the last byte for the terminator, and a UTF-8
    // character that would not end by byte 39 is dropped whole. E.g. 20 x's plus seven three-byte
    // characters is 41 bytes; the sixth ends at 38, the seventh would end at 41, so it goes.
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"39 bytes fit", std::string(39, 'a'), std::string(39, 'a')},
        {"40 bytes lose the last", std::string(40, 'a'), std::string(39, 'a')},
        {"two-byte character across the end", std::string(38, 'a') + eAcute, std::string(38, 'a')},
        {"three-byte character across the end", std::string(37, 'a') + euro, std::string(37, 'a')},
        {"three-byte character that ends at 39", std::string(36, 'a') + euro, std::string(36, 'a') + euro},
        {"four-byte character across the end", std::string(38, 'a') + smile + "b", std::string(38, 'a')},
        {"long name of many characters", std::string(20, 'x') + euro + euro + euro + euro + euro + euro + euro,
         std::string(20, 'x') + euro + euro + euro + euro + euro + euro},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        GATEMONMSG record;
        // The 'z' fill shows that setting a shorter name zeroes every remaining byte of the field,
        // not just the one after the text.
        std::memset(record.peer, 'z', sizeof(record.peer)); // what an earlier, longer name left
        gateMonSetText(record.peer, c.text);
        EXPECT_EQ(gateMonText(record.peer), c.stored);
        EXPECT_EQ(std::string(record.peer + c.stored.size(), sizeof(record.peer) - c.stored.size()),
                  zeros(sizeof(record.peer) - c.stored.size()));
    }
}

TEST(GateMonMsg, ChannelNumberComesFromTheAccountNamesLastTwoDigits)
{
    struct Case {
        const char* account;
        int channel;
    };
    // Only the last two characters count and both must be digits: gw123 gives 23, while 7 is too
    // short, gw 7 ends in a space and chanuser7a in a letter, each giving -1.
    const std::vector<Case> cases = {
        {"chanuser07", 7}, {"chanuser7a", -1}, {"VelmarGW99", 99}, {"gw00", 0}, {"gw123", 23},
        {"07", 7},         {"7", -1},          {"", -1},           {"gw 7", -1}, {"gw-07x", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        EXPECT_EQ(gateMonChannelOf(c.account), c.channel);
    }
}

} // namespace
