#include "engine/sip/PidfReader.h"
#include "engine/sip/PresenceRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kTwoTuples = R"(<?xml version="1.0" encoding="UTF-8"?>
<presence xmlns="urn:ietf:params:xml:ns:pidf" xmlns:x="urn:example:ext" entity="sip:bob@pbx">
  <tuple id="t1" away="3" dn="Bob" type="desk" action="call" other-dn="Ann" x:flag="on">
    <status><basic>open</basic></status>
    <contact priority="0.8">sip:bob@10.0.0.5</contact>
    <note>at &lt;desk&gt;</note>
    <note>second note</note>
    <timestamp>2026-12-15T07:00:00Z</timestamp>
  </tuple>
  <x:tuple id="foreign"><status><basic>open</basic></status></x:tuple>
  <tuple id="t2">
    <status><basic>closed</basic><x:basic>open</x:basic></status>
    <x:wrap><contact>sip:hidden@x</contact></x:wrap>
  </tuple>
  <note>presence note</note>
</presence>)";

std::string nested(int depth)
{
    std::string open, close;
    for (int i = 0; i < depth - 1; ++i) {
        open += "<x>";
        close = "</x>" + close;
    }
    return "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\">" + open + close + "</presence>";
}

} // namespace

TEST(PidfReader, ReadsTuplesInDocumentOrderWithTheirFields)
{
    auto document = ReadPidf(kTwoTuples);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->entity, "sip:bob@pbx");
    ASSERT_EQ(document->tuples.size(), 2u);
    const PidfTuple& first = document->tuples[0];
    EXPECT_EQ(first.id, "t1");
    EXPECT_EQ(first.basic, "open");
    EXPECT_EQ(first.contact, "sip:bob@10.0.0.5");
    EXPECT_EQ(first.note, "at <desk>");
    EXPECT_EQ(first.timestamp, "2026-12-15T07:00:00Z");
    const std::map<std::string, std::string> attributes = {{"id", "t1"}, {"away", "3"}, {"dn", "Bob"},
        {"type", "desk"}, {"action", "call"}, {"other-dn", "Ann"}, {"x:flag", "on"}};
    EXPECT_EQ(first.attributes, attributes);
    const PidfTuple& second = document->tuples[1];
    EXPECT_EQ(second.id, "t2");
    EXPECT_EQ(second.basic, "closed") << "an element of another namespace does not count";
    EXPECT_EQ(second.contact, "") << "nor does what it holds";
    EXPECT_EQ(second.note, "");
}

TEST(PidfReader, ElementsWithoutANamespaceCount)
{
    auto document =
        ReadPidf("<presence entity='e'><tuple id='a'><status><basic>open</basic></status></tuple></presence>");
    ASSERT_TRUE(document.has_value());
    ASSERT_EQ(document->tuples.size(), 1u);
    EXPECT_EQ(document->tuples[0].basic, "open");
    auto empty = ReadPidf("<presence xmlns='urn:ietf:params:xml:ns:pidf'/>");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->tuples.empty());
}

// Whatever a peer sends, the reader ends quickly, with bounded work, and hands back nothing of a document
// it refused.
TEST(PidfReader, HostileDocumentsAreRefused)
{
    const std::string laughs = R"(<?xml version="1.0"?>
<!DOCTYPE presence [
 <!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">
 <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
 <!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
 <!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
 <!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">
 <!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">
]>
<presence xmlns="urn:ietf:params:xml:ns:pidf"><tuple id="t"><note>&f;</note></tuple></presence>)";
    const std::string external = R"(<?xml version="1.0"?>
<!DOCTYPE presence [<!ENTITY x SYSTEM "file:///etc/passwd">]>
<presence xmlns="urn:ietf:params:xml:ns:pidf"><tuple id="t"><note>&x;</note></tuple></presence>)";
    const std::string valid = "<presence xmlns='urn:ietf:params:xml:ns:pidf'><tuple id='t'/></presence>";
    struct Case {
        const char* what;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"billion laughs", laughs},
        {"external entity", external},
        {"doctype alone", "<!DOCTYPE presence><presence xmlns='urn:ietf:params:xml:ns:pidf'/>"},
        {"undeclared entity", "<presence xmlns='urn:ietf:params:xml:ns:pidf'><tuple id='&x;'/></presence>"},
        {"deep nesting", nested(kMaxPidfDepth + 1)},
        {"very deep nesting", nested(5000)},
        {"bad UTF-8", "<presence xmlns='urn:ietf:params:xml:ns:pidf'><tuple id='\xC3\x28'/></presence>"},
        {"overlong UTF-8", "<presence xmlns='urn:ietf:params:xml:ns:pidf'><tuple id='\xC0\xAF'/></presence>"},
        {"declared Latin-1 with its bytes",
            "<?xml version='1.0' encoding='ISO-8859-1'?><presence xmlns='urn:ietf:params:xml:ns:pidf'>"
            "<tuple id='\xE9'/></presence>"},
        {"truncated", valid.substr(0, valid.size() - 5)},
        {"two roots", valid + valid},
        {"another root", "<document xmlns='urn:ietf:params:xml:ns:pidf'><tuple id='t'/></document>"},
        {"a root of another namespace", "<presence xmlns='urn:example'><tuple id='t'/></presence>"},
        {"not XML", "Messages-Waiting: yes\r\n"},
        {"empty", ""},
        {"over 64 KiB",
            "<presence xmlns='urn:ietf:params:xml:ns:pidf'>" + std::string(kMaxPidfBytes, ' ') + "</presence>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ReadPidf(c.body).has_value());
    }
    EXPECT_TRUE(ReadPidf(nested(kMaxPidfDepth)).has_value()) << "nesting up to the limit reads";
    EXPECT_TRUE(ReadPidf(valid).has_value());
}

TEST(PidfReader, EachTupleBecomesTheListenersRecord)
{
    struct Case {
        const char* what;
        PidfTuple tuple;
        std::uint64_t timestamp;
        int away;
        int open;
    };
    auto tuple = [](std::string timestamp, const char* away, std::string basic) {
        PidfTuple t;
        t.id = "t";
        t.timestamp = std::move(timestamp);
        t.basic = std::move(basic);
        if (away)
            t.attributes["away"] = away;
        return t;
    };
    const std::vector<Case> cases = {
        {"away 3, open", tuple("1734246000", "3", "open"), 1734246000, 3, 1},
        {"no away, closed", tuple("", nullptr, "closed"), 0, 255, 0},
        {"empty away", tuple("", "", "open"), 0, 255, 1},
        {"away cut to 8 bits", tuple("", "300", "open"), 0, 44, 1},
        {"away -1", tuple("", "-1", "open"), 0, 255, 1},
        {"away not a number", tuple("", "x", "open"), 0, 0, 1},
        {"away far past int", tuple("", "99999999999999999999", "open"), 0, 255, 1},
        {"timestamp as a date", tuple("2026-12-15T07:00:00Z", nullptr, " open\n"), 2026, 255, 1},
        {"timestamp with blanks and a plus", tuple("  +42s", nullptr, "OPEN"), 42, 255, 0},
        {"timestamp without digits", tuple("T07", nullptr, ""), 0, 255, 0},
        {"timestamp past 64 bits", tuple("999999999999999999999999", nullptr, ""), UINT64_MAX, 255, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PresenceTuple record = PresenceTupleOf(c.tuple, 7);
        EXPECT_EQ(record.id, "t");
        EXPECT_EQ(record.timestamp, c.timestamp);
        EXPECT_EQ(record.timestampAgain, c.timestamp);
        EXPECT_EQ(record.away, c.away);
        EXPECT_EQ(record.open, c.open);
        EXPECT_EQ(record.sequence, 7);
        EXPECT_EQ(record.attributes, c.tuple.attributes);
    }
    PidfTuple named = tuple("", nullptr, "open");
    named.attributes = {{"dn", "Bob"}, {"type", "desk"}, {"action", "call"}, {"other-dn", "Ann"}};
    named.note = "note";
    named.contact = "sip:bob@pbx";
    const PresenceTuple record = PresenceTupleOf(named, 1);
    EXPECT_EQ(record.dn, "Bob");
    EXPECT_EQ(record.type, "desk");
    EXPECT_EQ(record.action, "call");
    EXPECT_EQ(record.otherDn, "Ann");
    EXPECT_EQ(record.note, "note");
    EXPECT_EQ(record.contact, "sip:bob@pbx");
}
