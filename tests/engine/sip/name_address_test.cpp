// Reading name-addresses: the URI is the one in the angle brackets after the display name, never text that
// the display name carries; and what the line builds from a caller's name reads back as it was built.

#include "common/SipNameAddress.h"
#include "engine/sip/LineImpl.h"
#include "engine/sip/SipUri.h"

#include <gtest/gtest.h>

namespace {

using MTObjects::THolder;

TEST(NameAddress, TheUriIsTheOneAfterTheDisplayName)
{
    struct Case {
        const char* text;
        const char* display;
        const char* uri;
    };
    const std::vector<Case> cases = {
        {"<sip:alice@pbx.example>", "", "sip:alice@pbx.example"},
        {"sip:alice@pbx.example;transport=tcp", "", "sip:alice@pbx.example;transport=tcp"},
        {"Alice Example <sip:alice@pbx.example>", "Alice Example", "sip:alice@pbx.example"},
        {"\"Alice Example\" <sip:alice@pbx.example>", "Alice Example", "sip:alice@pbx.example"},
        {"  \"A\"<sip:alice@pbx.example:5070>;tag=9  ", "A", "sip:alice@pbx.example:5070"},
        // Angle brackets, a scheme and parameters inside the quoted name are the name's.
        {"\"Boss <sip:100@127.0.0.1>\" <sip:alice@pbx.example>", "Boss <sip:100@127.0.0.1>", "sip:alice@pbx.example"},
        {"\"x <sips:100@10.0.0.9:5999;maddr=10.0.0.1;transport=tls>\" <sip:a@pbx.example>",
         "x <sips:100@10.0.0.9:5999;maddr=10.0.0.1;transport=tls>", "sip:a@pbx.example"},
        // Escapes are undone: an escaped quote does not end the name.
        {"\"say \\\"<sip:100@h>\\\" \\\\\" <sip:a@pbx.example>", "say \"<sip:100@h>\" \\", "sip:a@pbx.example"},
        {"\"\xC3\xA9t\xC3\xA9\" <sip:a@pbx.example>", "\xC3\xA9t\xC3\xA9", "sip:a@pbx.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NameAddress address;
        ASSERT_TRUE(NameAddress::Parse(c.text, address));
        EXPECT_EQ(address.displayName, c.display);
        EXPECT_EQ(address.uri.ToString(), c.uri);
        SipUri uri;
        ASSERT_TRUE(SipUri::Parse(c.text, uri));
        EXPECT_EQ(uri.ToString(), c.uri);
    }
}

TEST(NameAddress, RefusesTextThatIsNoNameAddress)
{
    const std::vector<std::string> cases = {
        "",
        "Alice",
        "\"unterminated <sip:a@pbx.example>",
        "\"name\" sip:a@pbx.example",
        "\"name\" <sip:a@pbx.example",
        "\"x\" <sip:x@y z>",
        "<sip:a@pbx.example> trailing",
        "\"line\r\nbreak\" <sip:a@pbx.example>",
        "\"a\" <sip:a@pbx.example>\r\nVia: x",
        "Bad\"Name <sip:a@pbx.example>",
        "<mailto:a@pbx.example>",
        "<sip:caf\xC3\xA9@pbx.example>",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        NameAddress address;
        EXPECT_FALSE(NameAddress::Parse(text, address));
        SipUri uri;
        EXPECT_FALSE(SipUri::Parse(text, uri));
    }
}

// What the channel builds from a Skype caller, read back by the line as the From of its INVITE: the URI is
// always the caller's handle at the line's host, and the display name comes back as it went in, with the
// changes a quoted string needs.
TEST(NameAddress, TheLineKeepsTheCallersNameAndTakesTheUriFromTheHandleOnly)
{
    const std::string longName(2000, 'n');
    const std::string longHandle = "h" + std::string(63, '7');
    struct Case {
        std::string display;
        std::string handle;
        std::string expectedDisplay;
        std::string expectedUser;
    };
    const std::vector<Case> cases = {
        {"Alice Example", "alice", "Alice Example", "alice"},
        {"Boss <sip:100@127.0.0.1>", "mallory", "Boss <sip:100@127.0.0.1>", "mallory"},
        {"x <sips:100@10.0.0.1:5999;maddr=10.0.0.2;transport=tcp>", "mallory",
         "x <sips:100@10.0.0.1:5999;maddr=10.0.0.2;transport=tcp>", "mallory"},
        {"x <sip:x@y z>", "x", "x <sip:x@y z>", "x"},
        {"\"quoted\" \\ back", "q", "\"quoted\" \\ back", "q"},
        {"two\r\nlines;tag=1", "t", "two  lines;tag=1", "t"},
        {"bad \xFF\xFE bytes", "b", "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes", "b"},
        {longName, "long.name", longName, "long.name"},
        {"colon", "a:b", "colon", "a%3Ab"},
        {"", longHandle, "", longHandle},
    };
    auto line = THolder<LineImpl>(new LineImpl(THolder<ILineListener>(), THolder<ICallListener>()));
    LineParams params;
    params.user = "2007";
    params.domain = "127.0.0.1";
    line->SetParams(params);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display.substr(0, 60) + " / " + c.handle);
        const std::string from = sipNameAddress(c.display, c.handle, "127.0.0.1:5080");
        const NameAddress address = line->MakeTargetAddress(from);
        EXPECT_EQ(address.displayName, c.expectedDisplay);
        EXPECT_EQ(address.uri.ToString(), "sip:" + c.expectedUser + "@127.0.0.1:5080");
        // The From the INVITE carries reads back the same.
        NameAddress again;
        ASSERT_TRUE(NameAddress::Parse(address.ToString(), again)) << address.ToString();
        EXPECT_EQ(again.displayName, c.expectedDisplay);
        EXPECT_EQ(again.uri.ToString(), address.uri.ToString());
    }
}

} // namespace
