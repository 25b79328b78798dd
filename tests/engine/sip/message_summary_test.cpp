#include "engine/sip/MessageSummary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(MessageSummary, ReadsTheVoiceMessageCountsOrRefusesTheBody)
{
    struct Case {
        const char* what;
        std::string body;
        int newCount; // -1: the body does not read
        int oldCount;
    };
    const std::vector<Case> cases = {
        {"counts", "Messages-Waiting: yes\r\nMessage-Account: sip:100@pbx\r\nVoice-Message: 2/8\r\n", 2, 8},
        {"urgent counts", "Messages-Waiting: yes\r\nVoice-Message: 2/8 (1/0)\r\n", 2, 8},
        {"no voice line", "Messages-Waiting: no\r\n", 0, 0},
        {"other class only", "Messages-Waiting: yes\r\nFax-Message: 1/1\r\n", 0, 0},
        {"names and yes without case", "messages-waiting: YES\r\nvoice-message: 3/4\r\n", 3, 4},
        {"bare LF", "Messages-Waiting: yes\nVoice-Message: 5/6\n", 5, 6},
        {"blanks", "Messages-Waiting :  yes \r\nVoice-Message :\t 7 / 9  ( 1 / 2 ) \r\n", 7, 9},
        {"no final line end", "Messages-Waiting: yes\r\nVoice-Message: 1/0", 1, 0},
        {"first voice line wins", "Messages-Waiting: yes\r\nVoice-Message: 1/2\r\nVoice-Message: 3/4\r\n", 1, 2},
        {"message headers after the blank line",
            "Messages-Waiting: yes\r\nVoice-Message: 4/0\r\n\r\nTo: <sip:100@pbx>\r\nno header here\r\n", 4, 0},
        {"largest int", "Messages-Waiting: yes\r\nVoice-Message: 2147483647/0\r\n", 2147483647, 0},
        {"empty", "", -1, 0},
        {"no status line", "Voice-Message: 2/8\r\n", -1, 0},
        {"status not first", "Message-Account: sip:100@pbx\r\nMessages-Waiting: yes\r\n", -1, 0},
        {"status neither yes nor no", "Messages-Waiting: maybe\r\n", -1, 0},
        {"a line without a colon", "Messages-Waiting: yes\r\ngarbage\r\n", -1, 0},
        {"count past int", "Messages-Waiting: yes\r\nVoice-Message: 2147483648/0\r\n", -1, 0},
        {"huge count", "Messages-Waiting: yes\r\nVoice-Message: 99999999999999999999999/1\r\n", -1, 0},
        {"negative count", "Messages-Waiting: yes\r\nVoice-Message: -1/0\r\n", -1, 0},
        {"missing old count", "Messages-Waiting: yes\r\nVoice-Message: 2/\r\n", -1, 0},
        {"no slash", "Messages-Waiting: yes\r\nVoice-Message: 2\r\n", -1, 0},
        {"unclosed urgent counts", "Messages-Waiting: yes\r\nVoice-Message: 2/8 (1/0\r\n", -1, 0},
        {"text after the counts", "Messages-Waiting: yes\r\nVoice-Message: 2/8 new\r\n", -1, 0},
        {"hex", "Messages-Waiting: yes\r\nVoice-Message: 0x2/8\r\n", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto summary = ReadMessageSummary(c.body);
        if (c.newCount < 0) {
            EXPECT_FALSE(summary.has_value());
            continue;
        }
        ASSERT_TRUE(summary.has_value());
        EXPECT_EQ(summary->newCount, c.newCount);
        EXPECT_EQ(summary->oldCount, c.oldCount);
    }
}
