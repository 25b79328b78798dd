/*
 * Checks the INFO body helpers in info: reading a DTMF event out of a dtmf-relay or plain dtmf
 * body, writing a dtmf-relay body that reads back to the same event, and reading attached-data
 * key/value pairs. Each test compares fixed bodies against expected results, so none needs an
 * engine or a network.
 */
#include "engine/sip/InfoBodies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(InfoBodies, ReadsTheDtmfEventOfABody)
{
    struct Case {
        const char* subtype;
        std::string body;
        // DtmfEventOf returns an optional that is turned into -1 before the comparison, so -1 here
        // means no event was found.
        int expected; // -1: no digit
    };
    const std::vector<Case> cases = {
        {"dtmf-relay", "Signal=5\r\nDuration=160\r\n", 5},
        {"dtmf-relay", "Signal=#\r\nDuration=160\r\n", 11},
        {"dtmf-relay", "Signal=*\r\n", 10},
        {"dtmf-relay", "Signal=12\r\nDuration=100\r\n", 12},
        {"dtmf-relay", "Signal=10", 10},
        {"dtmf-relay", "Signal=D\r\n", 15},
        {"dtmf-relay", "Signal= 7\r\n", 7},
        {"dtmf-relay", "Signal=x\r\n", -1},
        {"dtmf-relay", "Signal=16\r\n", -1},
        {"dtmf-relay", "Signal=999999999999999999999\r\n", -1},
        {"dtmf-relay", "Signal=\r\n", -1},
        {"dtmf-relay", "Signal=", -1},
        {"dtmf-relay", "Duration=100\r\n", -1},
        {"dtmf-relay", "", -1},
        {"dtmf", "3", 3},
        {"dtmf", "#", 11},
        {"dtmf", "e", -1},
        {"plain", "Signal=5", -1},
        {"dtmf-relay", "Signal=5" + std::string(5000, ' '), -1},
    };
    for (const auto& c : cases) {
        // Only the first 40 characters go into the trace, so the 5000-space case does not flood
        // the failure output.
        SCOPED_TRACE(std::string(c.subtype) + ": " + c.body.substr(0, 40));
        auto event = info::DtmfEventOf(c.subtype, c.body);
        EXPECT_EQ(event ? *event : -1, c.expected);
    }
}

TEST(InfoBodies, DtmfRelayBodyReadsBack)
{
    // Covers every event from 0 to 15, the range the reader accepts; Signal=16 is refused in the
    // table above.
    for (int event = 0; event < 16; ++event) {
        SCOPED_TRACE(event);
        const std::string body = info::DtmfRelayBody(event, 250);
        EXPECT_NE(body.find("\r\nDuration=250\r\n"), std::string::npos);
        EXPECT_EQ(info::DtmfEventOf("dtmf-relay", body), event);
    }
}

TEST(InfoBodies, ReadsAttachedDataUpToTheFirstLineWithoutEquals)
{
    // Leading spaces of a key are dropped, only the first '=' splits a line, an empty value is
    // kept, and the line with no '=' ends the read, so after=1 never appears.
    auto pairs = info::AttachedDataOf("  account=42\r\nname=Ann = B\r\nempty=\r\nbroken\r\nafter=1\r\n");
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0], (std::pair<std::string, std::string> {"account", "42"}));
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::string> {"name", "Ann = B"}));
    EXPECT_EQ(pairs[2], (std::pair<std::string, std::string> {"empty", ""}));
    EXPECT_TRUE(info::AttachedDataOf("").empty());
}
