/*
 * Exercises the private-profile functions and IniFile against real files in a temporary folder. A
 * missing file reads as defaults, and writes produce the bytes utf16FileBytes builds, with CRLF
 * line ends. Section and key names match without regard to case, and each write replaces the file
 * through a rename that keeps its mode and owner, leaving a .lock file beside it. Other cases
 * check refused writes and paths that cannot be read or written. The last cases run several writer
 * threads and forked processes on one file at the same time, and no key may be lost.
 */
#include "platform/IniFile.h"
#include "platform/PrivateProfile.h"
#include "platform/TextCodec.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using vt_test::readFileBytes;
using vt_test::TempFolder;
using vt_test::utf16FileBytes;
using vt_test::writeFileBytes;

// When stat fails this records a test failure naming the path, and it returns the zeroed struct.
struct stat statOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// Sorted so the comparison with an expected list does not depend on the order in which the
// directory iterator yields names.
std::vector<std::string> folderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PrivateProfile, ReadsGiveDefaultsForAMissingFile)
{
    TempFolder dir;
    const std::string path = dir.file("VelmarTolvane.ini");
    // A missing file counts as empty: each read returns its default, and load still reports
    // success.
    EXPECT_EQ(platform::iniReadString(path, "General", "Signature", "none"), "none");
    EXPECT_EQ(platform::iniReadInt(path, "General", "MonitorPort", 5544), 5544);
    EXPECT_TRUE(platform::iniSectionNames(path).empty());
    platform::IniFile file;
    std::string error;
    EXPECT_TRUE(file.load(path, &error)) << error;
}

TEST(PrivateProfile, FirstWriteCreatesAUtf16File)
{
    TempFolder dir;
    const std::string path = dir.file("VelmarTolvane.ini");
    std::string error;
    ASSERT_TRUE(platform::iniWriteString(path, "General", "Signature", "Velmar Tolvane\xE2\x84\xA2", &error)) << error;
    ASSERT_TRUE(platform::iniWriteInt(path, "Channel00", "Account", 1, &error)) << error;
    // Sections are separated by a blank line, and every line ends in CRLF.
    EXPECT_EQ(readFileBytes(path), utf16FileBytes("[General]\r\nSignature=Velmar Tolvane\xE2\x84\xA2\r\n\r\n"
                                             "[Channel00]\r\nAccount=1\r\n"));
    // A newly created file gets mode 0644.
    EXPECT_EQ(statOf(path).st_mode & 07777, 0644u);
    // The lowercase section name still finds Channel00, and section names come back in file order
    // with the spelling they were written with.
    EXPECT_EQ(platform::iniKeyNames(path, "channel00"), std::vector<std::string>{"Account"});
    EXPECT_EQ(platform::iniSectionNames(path), (std::vector<std::string>{"General", "Channel00"}));
}

TEST(PrivateProfile, RewritesAUtf8FileAsUtf16KeepingItsLines)
{
    TempFolder dir;
    const std::string path = dir.file("VelmarTolvane.ini");
    // LF-only UTF-8 with a comment line. The write keeps the comment and the existing keys, turns
    // every line end into CRLF and appends the new key at the end of its section.
    writeFileBytes(path, "; hand-written\n[General]\nSignature=Velmar Tolvane\xE2\x84\xA2\nCodecs=PCMU;GSM;\n");
    std::string error;
    ASSERT_TRUE(platform::iniWriteString(path, "General", "PBXPort", "5080", &error)) << error;
    EXPECT_EQ(readFileBytes(path), utf16FileBytes("; hand-written\r\n[General]\r\nSignature=Velmar Tolvane\xE2\x84\xA2\r\n"
                                             "Codecs=PCMU;GSM;\r\nPBXPort=5080\r\n"));
}

TEST(PrivateProfile, DeletesKeysAndSectionsOnDisk)
{
    TempFolder dir;
    const std::string path = dir.file("VelmarTolvane.ini");
    writeFileBytes(path, utf16FileBytes("[General]\r\nA=1\r\nB=2\r\n\r\n[Channel00]\r\nAccount=1\r\n"));
    std::string error;
    // Both the key and the section are given in a different case from the file.
    ASSERT_TRUE(platform::iniDeleteKey(path, "General", "a", &error)) << error;
    ASSERT_TRUE(platform::iniDeleteSection(path, "CHANNEL00", &error)) << error;
    ASSERT_TRUE(platform::iniDeleteSection(path, "Channel07", &error)) << error; // nothing to do is no failure
    // The blank line after General stays, even though no section follows it any more.
    EXPECT_EQ(readFileBytes(path), utf16FileBytes("[General]\r\nB=2\r\n\r\n"));
}

TEST(PrivateProfile, ReplacesTheFileAtomicallyKeepingModeAndOwner)
{
    TempFolder dir;
    const std::string path = dir.file("VelmarTolvane.ini");
    writeFileBytes(path, utf16FileBytes("[General]\r\nA=1\r\n"));
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    // Changing the owner needs root. Without root only the mode is changed, but uid and gid must
    // still match the original after the write.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path.c_str(), 4321, 8765), 0);
    }
    const struct stat before = statOf(path);

    std::string error;
    ASSERT_TRUE(platform::iniWriteString(path, "General", "A", "2", &error)) << error;
    const struct stat after = statOf(path);
    EXPECT_NE(after.st_ino, before.st_ino) << "the file must be replaced by a rename, not rewritten in place";
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(platform::iniReadString(path, "General", "A"), "2");
    // Nothing but the file and its lock file is left behind.
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"VelmarTolvane.ini", "VelmarTolvane.ini.lock"}));
}

TEST(PrivateProfile, RefusedWritesLeaveTheFileUntouched)
{
    TempFolder dir;
    const std::string path = dir.file("VelmarTolvane.ini");
    const std::string original = utf16FileBytes("[General]\r\nA=1\r\n");
    writeFileBytes(path, original);
    std::string error;
    // A value holding CR or LF would add a new line to the file, here a forged key. The write is
    // refused with an error naming those characters.
    EXPECT_FALSE(platform::iniWriteString(path, "General", "A", "1\r\nSignature=forged", &error));
    EXPECT_NE(error.find("CR, LF or NUL"), std::string::npos) << error;
    // An equals sign inside a key name is refused as well, and neither refusal changes the file.
    EXPECT_FALSE(platform::iniWriteString(path, "General", "A=B", "1", &error));
    EXPECT_EQ(readFileBytes(path), original);

    // An edit that gives up writes nothing, even after changing the content in memory.
    const bool written = platform::IniFile::update(
        path,
        [](platform::IniFile& file, std::string& why) {
            // The content in memory changes, but returning false must stop update from writing it,
            // and the text set in why becomes the error.
            file.writeString("General", "A", "changed");
            why = "gave up";
            return false;
        },
        &error);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, "gave up");
    EXPECT_EQ(readFileBytes(path), original);
}

TEST(PrivateProfile, ReportsFilesThatCannotBeReadOrWritten)
{
    TempFolder dir;
    // A folder where the file should be: it can be neither read nor replaced.
    const std::string path = dir.file("VelmarTolvane.ini");
    // A directory at the file's path makes load fail, with an error that names the path.
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    platform::IniFile file;
    std::string error;
    EXPECT_FALSE(file.load(path, &error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(platform::iniWriteString(path, "General", "A", "1", &error));
    EXPECT_FALSE(error.empty());

    // A file in a folder that does not exist.
    error.clear();
    // The parent folder is not created for the write, so it fails.
    EXPECT_FALSE(platform::iniWriteString(dir.file("missing/VelmarTolvane.ini"), "General", "A", "1", &error));
    EXPECT_FALSE(error.empty());
}

// Each key gets its own write call, so the writers interleave one key at a time. Any write that
// lost another writer's key would show up as a missing key.
void writeKeys(const std::string& path, const std::string& prefix, int count)
{
    for (int i = 0; i < count; ++i) {
        std::string error;
        ASSERT_TRUE(platform::iniWriteInt(path, "General", prefix + std::to_string(i), i, &error)) << error;
    }
}

// Besides each prefixed key, it counts all keys in General: the prefixed ones plus the existing
// Kept key. With 4 prefixes of 25 keys that is 101.
void expectAllKeys(const std::string& path, const std::vector<std::string>& prefixes, int count)
{
    platform::IniFile file;
    ASSERT_TRUE(file.load(path));
    EXPECT_EQ(file.readString("General", "Kept"), "yes");
    for (const auto& prefix : prefixes) {
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(file.readInt("General", prefix + std::to_string(i), -1), i) << prefix << i;
        }
    }
    EXPECT_EQ(file.keyNames("General").size(), prefixes.size() * static_cast<size_t>(count) + 1);
}

TEST(PrivateProfileThreads, ConcurrentWritersLoseNoKey)
{
    TempFolder dir;
    const std::string path = dir.file("VelmarTolvane.ini");
    writeFileBytes(path, utf16FileBytes("[General]\r\nKept=yes\r\n"));
    const std::vector<std::string> prefixes = {"A", "B", "C", "D"};
    constexpr int kKeys = 25;
    std::vector<std::thread> writers;
    for (const auto& prefix : prefixes) {
        // Four threads write to the same file at once, each with its own key prefix.
        writers.emplace_back(writeKeys, path, prefix, kKeys);
    }
    for (auto& writer : writers) writer.join();
    expectAllKeys(path, prefixes, kKeys);
}

TEST(PrivateProfile, ConcurrentWriterProcessesLoseNoKey)
{
    TempFolder dir;
    const std::string path = dir.file("VelmarTolvane.ini");
    writeFileBytes(path, utf16FileBytes("[General]\r\nKept=yes\r\n"));
    const std::vector<std::string> prefixes = {"P", "Q", "R"};
    constexpr int kKeys = 25;
    std::vector<pid_t> children;
    for (const auto& prefix : prefixes) {
        // The forked children are separate processes, so only a lock that works across processes
        // keeps their writes from overwriting each other.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < kKeys; ++i) {
                // A child reports failure through its exit code, because gtest results inside the
                // child never reach the parent. _exit leaves without running the child's copies of
                // the exit handlers.
                if (!platform::iniWriteInt(path, "General", prefix + std::to_string(i), i)) ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Each child must end normally with status 0, meaning every one of its writes succeeded.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    expectAllKeys(path, prefixes, kKeys);
}

} // namespace
