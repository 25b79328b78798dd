// Outside text (Skype names, prefixes) in SIP name-addresses.
#include "common/SipNameAddress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// In these cases a non-empty display name is quoted, with '"' and '\' backslash-escaped and CR and
// LF each turned into a space, so "a\r\nVia: evil" becomes "a  Via: evil" with two spaces. The
// user part is percent-escaped except letters, digits and marks such as '+', '.' and '_'.
TEST(SipNameAddress, KeepsOutsideTextInsideTheQuotedNameAndTheUserPart)
{
    struct Case {
        const char* label;
        std::string display;
        std::string user;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"plain", "Alice Smith", "alice.smith", "\"Alice Smith\" <sip:alice.smith@10.0.0.5:5060>"},
        {"no display name", "", "alice", "<sip:alice@10.0.0.5:5060>"},
        {"quotes and backslash", "Al \"the\" \\ one", "al", "\"Al \\\"the\\\" \\\\ one\" <sip:al@10.0.0.5:5060>"},
        {"angle brackets stay inside the quotes", "x> <sip:evil@h>", "x",
         "\"x> <sip:evil@h>\" <sip:x@10.0.0.5:5060>"},
        {"line breaks cannot start a header", "a\r\nVia: evil", "a", "\"a  Via: evil\" <sip:a@10.0.0.5:5060>"},
        {"UTF-8 passes", "J\xC3\xBCrgen", "j", "\"J\xC3\xBCrgen\" <sip:j@10.0.0.5:5060>"},
        {"user part escaped", "U", "a b<c>@d:e\"%", "\"U\" <sip:a%20b%3Cc%3E%40d%3Ae%22%25@10.0.0.5:5060>"},
        {"prefix and user-part marks kept", "U", "+49live:bob_1", "\"U\" <sip:+49live%3Abob_1@10.0.0.5:5060>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The host and port are passed through unchanged and land after the '@'.
        EXPECT_EQ(sipNameAddress(c.display, c.user, "10.0.0.5:5060"), c.expected);
    }
}

// Each byte outside letters, digits and alsoPlain becomes '%' plus two upper-case hex digits,
// including an embedded NUL and a byte above 0x7F.
TEST(SipNameAddress, PercentEscapesAllButLettersDigitsAndTheGivenMarks)
{
    struct Case {
        std::string text;
        const char* alsoPlain;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"abcXYZ019", "", "abcXYZ019"},
        {"a;to-tag=1~x.y_z", "-._~", "a%3Bto-tag%3D1~x.y_z"},
        {std::string("n\0l\xFF", 4), "-", "n%00l%FF"},
        {"", "-", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(sipPercentEscaped(c.text, c.alsoPlain), c.expected);
    }
    // sipNameAddressOf takes a ready URI and does not escape it, so parameters after ';' stay as
    // given; an empty display name drops the quotes entirely.
    EXPECT_EQ(sipNameAddressOf("A", "sips:b@h;transport=tls"), "\"A\" <sips:b@h;transport=tls>");
    EXPECT_EQ(sipNameAddressOf("", "sip:b@h"), "<sip:b@h>");
}

} // namespace
