// The PIDF body of a tunnel command, read back with the engine's own PIDF reader.

#include "engine/sip/PidfReader.h"
#include "engine/sip/TunnelCommandBody.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

SipUri serviceAt(const std::string& host, int port)
{
    SipUri uri;
    uri.user = "VelmarTunnel";
    uri.host = host;
    uri.port = port;
    return uri;
}

// The credential is fixed; only the contact's parts, the port and the command vary between cases.
TunnelRecord recordOf(int command, std::string contactUser, std::string contactHost, int port)
{
    TunnelRecord record;
    record.user = "tuser";
    record.password = "tpass";
    record.contactUser = std::move(contactUser);
    record.contactHost = std::move(contactHost);
    record.port = port;
    record.command = command;
    return record;
}

} // namespace

// The cases expect basic "closed" only for disconnect, an empty note for an unknown command such
// as 7, and no contact element at all when the contact host is empty. Markup, line ends and tabs
// must come back from ReadPidf exactly as given.
TEST(TunnelCommandBody, CarriesTheCommandAndReadsBackWithTheCallersTexts)
{
    struct Case {
        const char* what;
        TunnelRecord record;
        const char* basic;
        const char* note;
        const char* contact; // nullptr: the tuple has none
    };
    const std::vector<Case> cases = {
        {"query", recordOf(kTunnelQuery, "cuser", "10.1.2.3", 4000), "open", "query", "sip:cuser@10.1.2.3:4000"},
        {"connect", recordOf(kTunnelConnect, "cuser", "host.example", 5), "open", "connect",
            "sip:cuser@host.example:5"},
        {"disconnect", recordOf(kTunnelDisconnect, "cuser", "10.1.2.3", 4000), "closed", "disconnect",
            "sip:cuser@10.1.2.3:4000"},
        {"another command", recordOf(7, "cuser", "10.1.2.3", 4000), "open", "", "sip:cuser@10.1.2.3:4000"},
        {"no contact host", recordOf(kTunnelQuery, "cuser", "", 4000), "open", "query", nullptr},
        {"markup in the texts", recordOf(kTunnelQuery, "a<&\"'b", "h<&\"'>st", 4000), "open", "query",
            "sip:a<&\"'b@h<&\"'>st:4000"},
        {"line ends and tabs", recordOf(kTunnelQuery, "a\r\nb", "c\td", 1), "open", "query", "sip:a\r\nb@c\td:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SipUri service = serviceAt("127.0.0.1", 5090);
        // The third argument becomes the tuple's id unchanged.
        const std::string body = TunnelCommandBody(service, c.record, "0123456789ab");
        auto document = ReadPidf(body);
        ASSERT_TRUE(document.has_value()) << body;
        EXPECT_EQ(document->entity, "sip:VelmarTunnel@127.0.0.1:5090");
        ASSERT_EQ(document->tuples.size(), 1u);
        const PidfTuple& tuple = document->tuples.front();
        EXPECT_EQ(tuple.id, "0123456789ab");
        EXPECT_EQ(tuple.basic, c.basic);
        EXPECT_EQ(tuple.note, c.note);
        EXPECT_EQ(tuple.contact, c.contact ? c.contact : "");
        // The raw text is checked as well as the parsed value, so even an empty contact element
        // would fail the case without a contact host.
        EXPECT_EQ(body.find("<contact") != std::string::npos, c.contact != nullptr) << body;
    }
}

// XML 1.0 cannot carry \x01 or \x1F. The test expects each of them to be replaced by the same
// three bytes, so the body still parses and the rest of the contact survives.
TEST(TunnelCommandBody, ControlCharactersThatXmlCannotCarryStillLeaveAReadableBody)
{
    // The literal is split so that "b" is not read as a further hex digit of the \x01 escape.
    const TunnelRecord record = recordOf(kTunnelQuery, "a\x01" "b", "h\x1F", 2);
    const std::string body = TunnelCommandBody(serviceAt("127.0.0.1", 5090), record, "id");
    auto document = ReadPidf(body);
    ASSERT_TRUE(document.has_value()) << body;
    EXPECT_EQ(document->tuples.at(0).contact, "sip:a\xEF\xBF\xBD" "b@h\xEF\xBF\xBD:2");
}

TEST(TunnelCommandBody, TupleIdsAreTwelveRandomHexDigits)
{
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string id = NewTunnelTupleId();
        // Only lowercase hex digits match the pattern.
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{12}"))) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 20u) << "48 random bits do not repeat in twenty draws";
}
