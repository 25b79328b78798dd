/*
 * Tests platform::IniFile. It reads bytes in UTF-16LE with FF FE, in plain UTF-8 or in UTF-8 with
 * a byte-order mark. Section and key lookups ignore case and take the first match, and edits are
 * written back as UTF-16LE with CRLF line ends. A shared fixture full of odd lines is read in
 * every encoding. Other tests check the 1023-unit cap on read values, edits that keep unrelated
 * lines, removal of duplicates, exact round trips of written values, and the refusal of text that
 * would change the file's structure.
 */
#include "platform/IniFile.h"
#include "platform/TextCodec.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using platform::IniFile;
using vt_test::utf16FileBytes;

// What a file holding `bytes` reads as: the text after FF FE, converted to UTF-8.
std::string textOf(const std::string& bytes)
{
    // Every written file must start with the UTF-16LE byte-order mark, and the rest is decoded as
    // little-endian units.
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    return platform::utf16ToUtf8(platform::leBytesToUtf16(bytes.substr(2)));
}

// Each reading rule has a line here. There is a key before any section, blanks and tabs around
// names and values, and quoting. There are also duplicate keys in different case, a repeated
// section in lower case, comment lines, lines without a name or an equals sign, a bare LF and a
// last line with no end.
const char* const kFixture =
    "; leading comment=ignored\r\n"
    "stray=before any section\r\n"
    "[General]\r\n"
    "Signature=Velmar Tolvane\xE2\x84\xA2\r\n"
    "Codecs=PCMU;PCMA;GSM;\r\n"
    "  Spaced Key   =   spaced value   \r\n"
    "Tabbed\t=\tvalue\t\r\n"
    "Empty=\r\n"
    "Quoted=\"  inner  \"\r\n"
    "Single='x'\r\n"
    "Mismatched=\"x'\r\n"
    "OneQuote=\"\r\n"
    "QuotesInside=a \"b\" c\r\n"
    "Inline=a ; not a comment\r\n"
    "Dup=first\r\n"
    "dup=second\r\n"
    ";Commented=yes\r\n"
    "  ; IndentedComment=yes\r\n"
    "Eq=a=b=c\r\n"
    "NoEquals line\r\n"
    " = no name\r\n"
    "Number=  42abc\r\n"
    "[general]\r\n"
    "Late=hidden\r\n"
    "[ Other ]\r\n"
    "Dup=other\r\n"
    "[\xC3\x84\xC3\x96]\r\n"       // "ÄÖ"
    "Key=umlaut\n"                  // a bare LF ends a line as well
    "Last=no line end";

TEST(IniFile, ReadsWithPrivateProfileRulesInBothEncodings)
{
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        const char* expected;
    };
    // Quotes are stripped only when the same quote wraps a value longer than one character, and a
    // lone or mismatched quote stays. An inline semicolon stays part of the value, and of Dup and
    // dup only the first is seen.
    const Case cases[] = {
        {"General", "Codecs", "d", "PCMU;PCMA;GSM;"},
        {"GENERAL", "codecs", "d", "PCMU;PCMA;GSM;"},
        {"General", "Signature", "d", "Velmar Tolvane\xE2\x84\xA2"},
        {"General", "Spaced Key", "d", "spaced value"},
        {"General", "Tabbed", "d", "value"},
        {"General", "Empty", "d", ""},
        {"General", "Missing", "d", "d"},
        {"General", "Quoted", "d", "  inner  "},
        {"General", "Single", "d", "x"},
        {"General", "Mismatched", "d", "\"x'"},
        {"General", "OneQuote", "d", "\""},
        {"General", "QuotesInside", "d", "a \"b\" c"},
        {"General", "Inline", "d", "a ; not a comment"},
        {"General", "DUP", "d", "first"},
        {"General", "Commented", "d", "d"},
        {"General", "IndentedComment", "d", "d"},
        {"General", "Eq", "d", "a=b=c"},
        {"General", "NoEquals line", "d", "d"},
        {"General", "", "d", "d"},
        {"General", "Late", "d", "d"},     // only the first [General] is searched
        {"Other", "Dup", "d", "other"},    // section names are trimmed
        {"\xC3\xA4\xC3\xB6", "KEY", "d", "umlaut"}, // "äö": case rules beyond ASCII
        {"\xC3\x84\xC3\x96", "Last", "d", "no line end"},
        {"", "stray", "d", "d"},           // lines before the first section belong to none
        {"Missing", "Codecs", "", ""},
    };
    // The same text in three byte forms must give identical answers to every case.
    const struct {
        const char* name;
        std::string bytes;
    } encodings[] = {
        {"UTF-16LE with FF FE", utf16FileBytes(kFixture)},
        {"UTF-8 without byte-order mark", kFixture},
        {"UTF-8 with byte-order mark", std::string("\xEF\xBB\xBF") + kFixture},
    };
    for (const auto& encoding : encodings) {
        SCOPED_TRACE(encoding.name);
        const IniFile file = IniFile::fromBytes(encoding.bytes);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.section) + "/" + c.key);
            EXPECT_EQ(file.readString(c.section, c.key, c.def), c.expected);
        }
    }
}

TEST(IniFile, ReadsIntegersAsTextWithTheRuntimeRules)
{
    const IniFile file = IniFile::fromBytes(utf16FileBytes(kFixture));
    // Reading works like atoi: leading blanks are skipped and digits stop at the first non-digit,
    // so "  42abc" gives 42 and "PCMU;..." gives 0.
    EXPECT_EQ(file.readInt("General", "Number", 7), 42);
    EXPECT_EQ(file.readInt("General", "Empty", 7), 0);   // present but empty: 0, not the default
    EXPECT_EQ(file.readInt("General", "Codecs", 7), 0);
    EXPECT_EQ(file.readInt("General", "Missing", 7), 7);
    EXPECT_EQ(file.readInt("General", "Missing", -1), -1);
    // The default comes back unchanged even when it is INT_MIN.
    EXPECT_EQ(file.readInt("General", "Missing", INT_MIN), INT_MIN);
}

TEST(IniFile, ListsSectionsAndKeysOnceInFileOrder)
{
    const IniFile file = IniFile::fromBytes(utf16FileBytes(kFixture));
    // Each section is listed once in its first spelling: the later [general] adds nothing, and "
    // Other " is trimmed.
    EXPECT_EQ(file.sectionNames(), (std::vector<std::string>{"General", "Other", "\xC3\x84\xC3\x96"}));
    // The lookup ignores case. Dup appears once, and comments, lines without a name or an equals
    // sign, and keys of the repeated [general] are left out.
    EXPECT_EQ(file.keyNames("general"),
              (std::vector<std::string>{"Signature", "Codecs", "Spaced Key", "Tabbed", "Empty", "Quoted", "Single",
                                        "Mismatched", "OneQuote", "QuotesInside", "Inline", "Dup", "Eq",
                                        "Number"}));
    EXPECT_TRUE(file.hasSection("OTHER"));
    EXPECT_FALSE(file.hasSection("Channel00"));
    EXPECT_TRUE(file.hasKey("General", "empty"));
    // Late sits under the second [general], which lookups never reach.
    EXPECT_FALSE(file.hasKey("General", "Late"));
    EXPECT_TRUE(file.keyNames("Missing").empty());
}

TEST(IniFile, ReadReturnsAtMost1023Units)
{
    // 2000 units is far over the cap, so the read returns the first 1023.
    const std::string longValue(2000, 'v');
    // A character outside the BMP takes two units; a cut through it drops the whole character.
    const std::string straddling = std::string(1022, 'w') + "\xF0\x9F\x93\x9E" + "tail";
    const IniFile file = IniFile::fromBytes(utf16FileBytes("[S]\r\nLong=" + longValue + "\r\nPair=" + straddling));
    EXPECT_EQ(file.readString("S", "Long"), std::string(1023, 'v'));
    // 1022 units plus the two-unit character would make 1024, so the whole character is dropped,
    // leaving 1022.
    EXPECT_EQ(file.readString("S", "Pair"), std::string(1022, 'w'));
    // A default is capped in the same way as a found value.
    EXPECT_EQ(file.readString("S", "Missing", longValue), std::string(1023, 'v'));
    const IniFile exact = IniFile::fromBytes(utf16FileBytes("[S]\r\nK=" + std::string(1023, 'x')));
    // Exactly 1023 units fits and comes back whole.
    EXPECT_EQ(exact.readString("S", "K"), std::string(1023, 'x'));
}

TEST(IniFile, EditsKeepEveryOtherLineAndWriteUtf16WithCrLf)
{
    // The source is LF-only UTF-8 with comments, blank lines and mixed-case names, and the output
    // must keep all of them in order with every line end turned into CRLF.
    IniFile file = IniFile::fromBytes(
        "; gateway settings\n"
        "[General]\n"
        "PBXAddress = pbx.example\n"
        "; the port\n"
        "pbxport=5060\n"
        "Unknown=kept\n"
        "\n"
        "; channels follow\n"
        "[Channel00]\n"
        "Account=1\n"
        "\n"
        "[Channel01]\n"
        "Account=2\n"
        "\n"
        "[Channel02]\n"
        "Account=3\n");
    ASSERT_TRUE(file.writeString("General", "PBXPort", "5080"));       // in place, spelling of the file kept
    ASSERT_TRUE(file.writeString("general", "Codecs", "GSM;"));        // after the last key of its section
    ASSERT_TRUE(file.writeInt("Channel03", "Account", 4));             // new section at the end
    // Only that key's line goes; the comment before pbxport stays.
    ASSERT_TRUE(file.deleteKey("General", "PBXAddress"));
    // The header and key of Channel01 go with one blank line, so a single blank line still
    // separates Channel00 from Channel02.
    ASSERT_TRUE(file.deleteSection("channel01"));
    // Deleting a key or section that is absent reports false and changes nothing.
    EXPECT_FALSE(file.deleteKey("General", "Nothing"));
    EXPECT_FALSE(file.deleteSection("Nothing"));

    // Codecs lands after Unknown, the last key of General, and before the blank line; a blank line
    // is added before the new [Channel03].
    EXPECT_EQ(textOf(file.toBytes()),
              "; gateway settings\r\n"
              "[General]\r\n"
              "; the port\r\n"
              "pbxport=5080\r\n"
              "Unknown=kept\r\n"
              "Codecs=GSM;\r\n"
              "\r\n"
              "; channels follow\r\n"
              "[Channel00]\r\n"
              "Account=1\r\n"
              "\r\n"
              "[Channel02]\r\n"
              "Account=3\r\n"
              "\r\n"
              "[Channel03]\r\n"
              "Account=4\r\n");
}

TEST(IniFile, DeletingRemovesDuplicatesThatWouldOtherwiseSurface)
{
    // [A] holds K in two spellings, and a second [a] and a [B] hold more K keys, so a careless
    // delete could let one of them surface.
    IniFile file = IniFile::fromBytes("[A]\nK=1\nk=2\nOther=x\n[a]\nK=3\n[B]\nK=4\n");
    // Both K and k in the first [A] are removed; otherwise k=2 would be the next match.
    ASSERT_TRUE(file.deleteKey("A", "K"));
    EXPECT_EQ(file.readString("A", "K", "gone"), "gone");
    EXPECT_EQ(file.readString("A", "Other"), "x");
    // No [A] under any spelling is left, while [B] is untouched.
    ASSERT_TRUE(file.deleteSection("A"));
    EXPECT_FALSE(file.hasSection("A"));
    EXPECT_EQ(file.readString("B", "K"), "4");
}

TEST(IniFile, WrittenValuesReadBackExactly)
{
    // Values the reader would otherwise alter, such as blanks at the ends, wrapping quotes, a lone
    // quote or a semicolon, must come back unchanged from memory and after a round trip through
    // bytes.
    const std::string cases[] = {
        "",
        "plain",
        "PCMU;PCMA;GSM;",
        "  leading blanks",
        "trailing blanks\t",
        "\"wrapped in quotes\"",
        "'single quotes'",
        "\"",
        "a=b ; c",
        "Velmar Tolvane\xE2\x84\xA2 \xF0\x9F\x93\x9E",
        std::string(1023, 'x'),
    };
    // One object is reused, so each write replaces the previous value of S/K.
    IniFile file;
    for (const auto& value : cases) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(file.writeString("S", "K", value));
        EXPECT_EQ(file.readString("S", "K", "default"), value);
        EXPECT_EQ(IniFile::fromBytes(file.toBytes()).readString("S", "K", "default"), value);
    }
}

TEST(IniFile, RefusesTextThatWouldCorruptTheFile)
{
    struct Case {
        const char* what;
        std::string section;
        std::string key;
        std::string value;
    };
    // CR, LF and NUL would split or cut a line, and "=", a leading ";" or "[", or a blank name
    // would read back as something else. 1024 units is more than a read returns.
    const Case cases[] = {
        {"CR in value", "S", "K", "a\rb"},
        {"LF in value", "S", "K", "a\nInjected=1"},
        {"NUL in value", "S", "K", std::string("a\0b", 3)},
        {"LF in key", "S", "K\nX", "v"},
        {"CR in section", "S\r", "K", "v"},
        {"NUL in section", std::string("S\0", 2), "K", "v"},
        {"= in key", "S", "A=B", "v"},
        {"comment key", "S", ";K", "v"},
        {"section-like key", "S", "[K]", "v"},
        {"empty key", "S", "  ", "v"},
        {"empty section", "", "K", "v"},
        {"invalid UTF-8", "S", "K", "\xFF\xFE"},
        {"value too long to read back", "S", "K", std::string(1024, 'x')},
    };
    const std::string original = utf16FileBytes("[S]\r\nK=old\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IniFile file = IniFile::fromBytes(original);
        std::string error;
        EXPECT_FALSE(file.writeString(c.section, c.key, c.value, &error));
        EXPECT_FALSE(error.empty());
        // A refused write fills the error text and leaves the bytes exactly as they were.
        EXPECT_EQ(file.toBytes(), original);
    }
}

} // namespace
