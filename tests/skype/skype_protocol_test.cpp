/*
 * Checks the line protocol: formatLine joins fields with single spaces, percent-escapes spaces,
 * percent signs, control bytes and DEL, lets the shown non-ASCII bytes through unescaped, and ends
 * the line with a newline. parseLine reverses this for a line without its newline and refuses
 * broken escapes and raw tabs or carriage returns. LineReader, fed through a socket pair, splits a
 * byte stream into lines, reports a timeout when nothing is pending and stops a line longer than
 * kMaxLine. The file also checks which strings isSkypeName accepts and how window entries read and
 * write.
 */
#include "skype/protocol/SkypeProtocol.h"
#include "skype/protocol/SkypeWindows.h"
#include "skype/SkypeName.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace skypeproto;

TEST(SkypeProtocol, FieldsSurviveTheLine)
{
    struct Case {
        const char* name;
        std::vector<std::string> fields;
        std::string line;
    };
    // Empty fields survive because each one keeps its own slot: {"1","OK","","x",""} gives two
    // adjacent spaces and a trailing space before the newline.
    const Case cases[] = {
        {"plain", {"7", "START_CALL", "echo123"}, "7 START_CALL echo123\n"},
        {"empty fields", {"1", "OK", "", "x", ""}, "1 OK  x \n"},
        {"space and percent", {"2", "ERROR", "50% of a b"}, "2 ERROR 50%25%20of%20a%20b\n"},
        {"line breaks and tabs", {"EVENT", "a\nb\tc\r"}, "EVENT a%0Ab%09c%0D\n"},
        {"utf-8 passes", {"3", "OK", "J\xC3\xBCrgen \xE2\x84\xA2"}, "3 OK J\xC3\xBCrgen%20\xE2\x84\xA2\n"},
        {"delete", {"x\x7f"}, "x%7F\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatLine(c.fields), c.line);
        std::vector<std::string> parsed;
        // parseLine takes the line without its newline, so the last character of each expected
        // line is cut off first.
        ASSERT_TRUE(parseLine(std::string_view(c.line).substr(0, c.line.size() - 1), parsed));
        EXPECT_EQ(parsed, c.fields);
    }
}

TEST(SkypeProtocol, MalformedLinesAreRefused)
{
    // In order: a lone '%', a '%' with one hex digit, a non-hex digit, a raw tab, a raw CR, and an
    // escape with no valid digits at the start of the line.
    for (const char* line : {"1 OK %", "1 OK %4", "1 OK %G0", "1 OK a\tb", "1 OK a\rb", "%zz"}) {
        SCOPED_TRACE(line);
        std::vector<std::string> fields;
        EXPECT_FALSE(parseLine(line, fields));
    }
}

TEST(SkypeProtocol, ReaderSplitsLinesAndStopsOverlongOnes)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // "second" arrives in two sends, so the reader must keep the partial "sec" buffered from one
    // next() call to the next.
    ASSERT_TRUE(sendAll(pair[0], "first\nsec"));
    ASSERT_TRUE(sendAll(pair[0], "ond\n"));
    LineReader reader(pair[1]);
    std::string line;
    ASSERT_EQ(reader.next(line), LineReader::kLine);
    EXPECT_EQ(line, "first");
    ASSERT_EQ(reader.next(line), LineReader::kLine);
    EXPECT_EQ(line, "second");
    // With a wait of 0 and no bytes left, next() returns kTimeout instead of blocking.
    EXPECT_EQ(reader.next(line, 0), LineReader::kTimeout);

    const std::string huge(kMaxLine + 10, 'x');
    // The write runs on its own thread because kMaxLine+10 bytes may not fit the socket buffer,
    // and the reader drains them. The reader must give up without ever seeing a newline.
    std::thread writer([&] { sendAll(pair[0], huge); });
    EXPECT_EQ(reader.next(line), LineReader::kTooLong);
    writer.join();
    close(pair[0]);
    close(pair[1]);
}

TEST(SkypeProtocol, SkypeNames)
{
    // Accepted names may contain dots, digits after the first character, a colon, underscores,
    // hyphens and commas.
    for (const char* good : {"echo123", "chan.user07", "a", "live:someone_1", "Jo-Ann,B"})
        EXPECT_TRUE(skype::isSkypeName(good)) << good;
    // Refused: empty, a leading digit or hyphen, a space, angle brackets, a slash and a newline.
    for (const char* bad : {"", "1abc", "a b", "a<b>", "a/b", "a\nb", "-x"})
        EXPECT_FALSE(skype::isSkypeName(bad)) << bad;
    // 65 characters is refused while one is accepted, so the length limit is at most 64.
    EXPECT_FALSE(skype::isSkypeName(std::string(65, 'a')));
}

} // namespace

namespace {

// Window entries: one written before windows could be placed reads as not placed and is written back
// without the newer keys; a placed one keeps its corner and state.
TEST(SkypeWindowEntries, PlacedFieldsAreAddedWithoutChangingOldEntries)
{
    // An entry with no active, left or top keys reads as not placed and not active, and is written
    // back byte for byte.
    const std::string old = "class=StandInMainForm.UnicodeClass\ntitle=Skype\npid=42\nstart=1234\nvisible=0\n"
                            "minimized=1\nenabled=1\n";
    skype::SkypeWindow window;
    ASSERT_TRUE(skype::parseWindowEntry(old, window));
    EXPECT_FALSE(window.positioned);
    EXPECT_FALSE(window.active);
    EXPECT_EQ(skype::windowEntryText(window), old);

    // Placing also makes the window visible, not minimized and active. The output keeps the old
    // keys in order and appends active, left and top.
    skype::placeWindowAt(window, -20, 610);
    EXPECT_TRUE(window.visible && !window.minimized && window.active && window.enabled);
    const std::string placed = skype::windowEntryText(window);
    EXPECT_EQ(placed, "class=StandInMainForm.UnicodeClass\ntitle=Skype\npid=42\nstart=1234\nvisible=1\n"
                      "minimized=0\nenabled=1\nactive=1\nleft=-20\ntop=610\n");
    skype::SkypeWindow again;
    ASSERT_TRUE(skype::parseWindowEntry(placed, again));
    EXPECT_TRUE(again.positioned && again.active);
    EXPECT_EQ(again.left, -20);
    EXPECT_EQ(again.top, 610);

    struct Case {
        const char* corner;
        bool positioned;
    };
    // A corner with only left, a non-numeric value, a bare minus or a value out of range reads as
    // not placed. The keys may come in either order, and "-0" counts as a number.
    for (const Case& row : {Case{"left=5\n", false}, Case{"left=x\ntop=3\n", false}, Case{"left=-\ntop=3\n", false},
                            Case{"left=99999999999\ntop=3\n", false}, Case{"top=7\nleft=-0\n", true}}) {
        SCOPED_TRACE(row.corner);
        skype::SkypeWindow read;
        ASSERT_TRUE(skype::parseWindowEntry(old + row.corner, read));
        EXPECT_EQ(read.positioned, row.positioned);
    }
}

} // namespace
