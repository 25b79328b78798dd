// The load step that makes sure the configuration file exists as UTF-16LE: created with the signature, left
// alone when it is UTF-16LE already, converted from UTF-8 only when every byte comes through.
#include "monitor/service/manager/TolvaneMgr.h"
#include "support/LogCapture.h"
#include "support/LogReader.h"
#include "support/TempFolder.h"
#include "support/monitor/ManagerRig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using monitor::CTolvaneMgr;
using vt_test::ManagerRig;

namespace {

// These are the texts the step logs. The table test compares the captured lines with them exactly,
// while the reload test matches kProper only as a prefix.
constexpr const char* kConverted = "Configuration file has been successfully converted to Unicode format";
constexpr const char* kProper = "Configuration file is in proper Unicode format";
constexpr const char* kCreated = "Unicode configuration file created";
constexpr const char* kNoRights = "Not enough rights to check configuration file";
constexpr const char* kOpenFailed = "Failed to open configuration file";
constexpr const char* kConvertFailed = "Failed to convert configuration file to Unicode format";

// The non-ASCII characters make any lost or mangled bytes show up in the compared file contents.
const std::string kUtf8Text = "[General]\r\nSignature=Velmar Tolvane\u2122\r\nPBXAddress=caf\u00e9.example.org\r\n";

struct UnicodeCase {
    const char* name;
    std::optional<std::string> content; // none: no file
    bool missing;                       // what the load found before the step
    // Copied into the rig's service; without administrator rights the step checks nothing and only
    // warns.
    bool administrator;
    // The expected return value of ensureUnicodeFile.
    bool result;
    std::optional<std::string> after; // the file's bytes afterwards; none: no file
    std::vector<std::string> infos;
    std::vector<std::string> warnings;
    std::vector<std::string> errors; // the step's own lines; reasons follow them as " - ..."
};

// Drops the continuation lines that begin with " - ". This leaves only the step's own error lines
// to compare, whatever reason text the system supplies.
std::vector<std::string> withoutReasons(const std::vector<std::string>& lines)
{
    std::vector<std::string> kept;
    for (const auto& line : lines) {
        if (!line.starts_with(" - "))
            kept.push_back(line);
    }
    return kept;
}

TEST(UnicodeConfigFile, CreatesChecksAndConvertsAsTheFileRequires)
{
    // utf16FileBytes gives the expected on-disk form of a text; fresh is the form a newly created
    // file must have.
    const std::string utf16 = vt_test::utf16FileBytes(kUtf8Text);
    const std::string fresh = vt_test::utf16FileBytes("[General]\r\nSignature=Velmar Tolvane\u2122\r\n");
    // A NUL byte in the middle would cut the converted text short, so the step has to refuse the
    // file.
    const std::string zeroByte = "[General]\r\nSignature=Velmar Tolvane\u2122\r\n" + std::string(1, '\0') + "X=1\r\n";
    // Latin-1 text whose last byte is not valid UTF-8.
    const std::string latin1 = "[General]\r\nPBXAddress=caf\xE9\r\n";
    // In every failing case the file is left as it was: after equals content. In the last two
    // cases missing is true but a file is present, and it is treated like a file found by the
    // check.
    const std::vector<UnicodeCase> cases = {
        {"UTF-8 text is converted", kUtf8Text, false, true, true, utf16, {kConverted}, {}, {}},
        {"a UTF-8 byte-order mark is not kept", "\xEF\xBB\xBF" + kUtf8Text, false, true, true, utf16, {kConverted}, {}, {}},
        {"UTF-16LE is left alone", utf16, false, true, true, utf16, {kProper}, {}, {}},
        {"one byte cannot be opened", std::string("["), false, true, false, std::string("["), {}, {}, {kOpenFailed}},
        {"an empty file cannot be opened", std::string(), false, true, false, std::string(), {}, {}, {kOpenFailed}},
        {"a zero byte would cut the text", zeroByte, false, true, false, zeroByte, {}, {}, {kConvertFailed}},
        {"bytes that are not UTF-8", latin1, false, true, false, latin1, {}, {}, {kConvertFailed}},
        {"without rights nothing is checked", kUtf8Text, false, false, true, kUtf8Text, {}, {kNoRights}, {}},
        {"a missing file is created with the signature", std::nullopt, true, true, true, fresh, {kCreated}, {}, {}},
        {"without rights a missing file stays missing", std::nullopt, true, false, true, std::nullopt, {}, {kNoRights}, {}},
        {"a file that appeared after the check is used", utf16, true, true, true, utf16, {kProper}, {}, {}},
        {"a file that appeared after the check is converted", kUtf8Text, true, true, true, utf16, {kConverted}, {}, {}},
    };
    for (const UnicodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case, so one case's file and log lines cannot reach the next.
        ManagerRig rig;
        rig.service.administrator = c.administrator;
        CTolvaneMgr& manager = rig.make();
        const std::string path = rig.configFile().string();
        if (c.content)
            vt_test::writeFileBytes(path, *c.content);
        {
            // Scoped to this case's single call, so only that call's messages are collected.
            vt_test::LogCapture log;
            EXPECT_EQ(manager.ensureUnicodeFile(path, c.missing), c.result);
            EXPECT_EQ(log.messages("Info"), c.infos);
            EXPECT_EQ(log.messages("Warning"), c.warnings);
            EXPECT_EQ(withoutReasons(log.messages("Error")), c.errors);
        }
        // When after is none, the step must not have created the file.
        if (c.after) {
            EXPECT_EQ(vt_test::readFileIfAny(path), *c.after);
        } else {
            EXPECT_FALSE(std::filesystem::exists(path));
        }
    }
}

TEST(UnicodeConfigFile, AConvertedFileIsConvertedOnceAndLoadsTheSame)
{
    ManagerRig rig;
    rig.installSkype();
    vt_test::GatewayConfigWriter config = ManagerRig::baseConfig();
    ManagerRig::writeChannel(config, 0, 4, "alice", 6060);
    // The writer's text without its byte-order mark: what an editor that saves UTF-8 leaves.
    vt_test::writeFileBytes(rig.configFile().string(), config.text());
    CTolvaneMgr& manager = rig.make();
    {
        vt_test::LogCapture log;
        // This first init runs the load, which converts the UTF-8 file.
        ASSERT_TRUE(manager.init(false));
    }
    // The converted file matches the writer's own byte form byte for byte.
    EXPECT_EQ(vt_test::readFileBytes(rig.configFile().string()), config.bytes());
    // The channel still loads from the converted file, with its auth user intact.
    ASSERT_EQ(manager.channels().size(), 1u);
    EXPECT_EQ(manager.channels()[0]->authUser, "alice");

    vt_test::LogCapture again;
    // The second init finds the file already in UTF-16LE, so it logs kProper and performs no
    // second conversion.
    ASSERT_TRUE(manager.init(false));
    // (The logger's own line about the options the file sets follows in the same record.)
    const auto infos = again.messages("Info");
    EXPECT_NE(std::find_if(infos.begin(), infos.end(), [](const auto& line) { return line.starts_with(kProper); }),
              infos.end());
    EXPECT_EQ(again.text().find(kConverted), std::string::npos);
}

TEST(UnicodeConfigFile, ConversionKeepsModeAndOwner)
{
    ManagerRig rig;
    CTolvaneMgr& manager = rig.make();
    const std::string path = rig.configFile().string();
    vt_test::writeFileBytes(path, kUtf8Text);
    // A mode other than the default creation mode, so a conversion that rewrote the file with
    // fresh permissions would be caught.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // Only root can give the file to someone else; the mode is checked for everyone.
    const bool root = geteuid() == 0;
    if (root) {
        // Arbitrary ids; the test only checks that they survive the conversion.
        ASSERT_EQ(chown(path.c_str(), 4321, 4322), 0);
    }
    vt_test::LogCapture log;
    ASSERT_TRUE(manager.ensureUnicodeFile(path, false));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the permission bits are compared; the file-type bits are masked off.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
    EXPECT_EQ(vt_test::readFileBytes(path), vt_test::utf16FileBytes(kUtf8Text));
}

// It names users and channels: root and the channels' group read it, nobody else.
TEST(UnicodeConfigFile, ANewFileIsNotReadByEveryone)
{
    ManagerRig rig;
    CTolvaneMgr& manager = rig.make();
    const std::string path = rig.configFile().string();
    // Under umask 077, a mode passed only at creation would lose the group read bit. Expecting
    // 0640 therefore shows that the step sets the mode on the file itself.
    const mode_t before = umask(077);
    vt_test::LogCapture log;
    const bool created = manager.ensureUnicodeFile(path, true);
    // Restored right after the call, before any assertion can end the test early.
    umask(before);
    ASSERT_TRUE(created);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(UnicodeConfigFile, AFileThatCannotBeCreatedStopsTheLoad)
{
    ManagerRig rig;
    CTolvaneMgr& manager = rig.make();
    // The parent folder does not exist, so creating the file must fail.
    const std::string path = (rig.env.root() / "no such folder" / "VelmarTolvane.ini").string();
    vt_test::LogCapture log;
    EXPECT_FALSE(manager.ensureUnicodeFile(path, true));
    const auto errors = log.messages("Error");
    // Two error lines: the step's own line, then one that names the path.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "Failed to create the unicode configuration file");
    EXPECT_NE(errors[1].find(path), std::string::npos) << errors[1];
}

} // namespace
