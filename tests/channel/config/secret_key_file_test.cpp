/*
 * Tests a key file that holds exactly 32 bytes, since files of 31 or 33 bytes are refused. Its
 * path inside a folder is secret.key, or secret.<account>.key when an account name is given. load
 * reports Missing, Loaded or Failed, loadOrCreate makes a key when none exists, keepToOwner
 * narrows the file's permissions, and isKeyName checks account names. Each test works in its own
 * TempFolder, so no state passes between them. One test needs root and skips itself otherwise. The
 * threaded test lets eight callers race on one folder and checks that all of them end with the
 * bytes on disk.
 */
#include "channel/config/SecretKeyFile.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <barrier>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using vt_test::readFileBytes;
using vt_test::TempFolder;

// The key's bytes become a std::string, so two keys, or a key and readFileBytes' result for the
// file, compare with EXPECT_EQ.
std::string bytesOf(const SecretKeyFile::Key& key)
{
    return std::string(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size());
}

TEST(SecretKeyFile, TheGatewaysKeyIsItsOwnersAlone)
{
    TempFolder dir;
    const SecretKeyFile file(dir.path());
    EXPECT_EQ(file.path(), dir.file("secret.key"));
    SecretKeyFile::Key key;
    std::string error;
    // With no file yet, load gives Missing and not Failed; loadOrCreate then writes the file and
    // fills key.
    EXPECT_EQ(file.load(key, &error), SecretKeyFile::Status::Missing);
    ASSERT_TRUE(file.loadOrCreate(key, &error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(file.path().c_str(), &st), 0);
    // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits of st_mode. 0600 is read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(bytesOf(key), std::string(32, '\0'));

    SecretKeyFile::Key again;
    EXPECT_EQ(file.load(again, &error), SecretKeyFile::Status::Loaded);
    EXPECT_EQ(bytesOf(again), bytesOf(key));

    // A key an earlier version gave the channels' group is taken back.
    ASSERT_EQ(::chmod(file.path().c_str(), 0640), 0);
    // The test widens the file to 0640 first, so this checks that keepToOwner narrows an existing
    // file back to 0600.
    ASSERT_TRUE(file.keepToOwner(&error)) << error;
    ASSERT_EQ(::stat(file.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The folder "none" does not exist, so there is no key file there; keepToOwner still reports
    // success.
    EXPECT_TRUE(SecretKeyFile(dir.file("none")).keepToOwner(&error));
}

// As root, an account's key goes to that account; made again for a new account of the same name, it is new.
TEST(SecretKeyFile, AnAccountsKeyBelongsToThatAccount)
{
    const struct passwd* nobody = ::getpwnam("nobody");
    // getpwnam returns null when no such account exists, and chown below needs an effective user
    // ID of 0.
    if (!nobody || ::geteuid() != 0) GTEST_SKIP() << "needs root and the account nobody";
    TempFolder dir;
    const SecretKeyFile file(dir.path(), "nobody");
    EXPECT_EQ(file.path(), dir.file("secret.nobody.key"));
    SecretKeyFile::Key key;
    std::string error;
    ASSERT_TRUE(file.loadOrCreate(key, &error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(file.path().c_str(), &st), 0);
    // An account's key is read-only (0400) and owned by the account's uid, not by the caller.
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);

    // Giving the file to root makes it no longer the account's. The next loadOrCreate writes a
    // fresh key owned by the account instead of loading the old bytes.
    ASSERT_EQ(::chown(file.path().c_str(), 0, 0), 0);
    SecretKeyFile::Key replaced;
    ASSERT_TRUE(file.loadOrCreate(replaced, &error)) << error;
    ASSERT_EQ(::stat(file.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_NE(bytesOf(replaced), bytesOf(key));
}

TEST(SecretKeyFile, KeyNamesAreAccountNamesOnly)
{
    for (const char* name : {"vtgw02", "chan_01", "a.b-c"})
        EXPECT_TRUE(SecretKeyFile::isKeyName(name)) << name;
    for (const char* name : {"", "../x", "a/b", ".hidden", "-x", "a:b", "a b"})
        EXPECT_FALSE(SecretKeyFile::isKeyName(name)) << name;
    std::string error;
    SecretKeyFile::Key key;
    TempFolder dir;
    // The name passes isKeyName, but no account has it, so loadOrCreate fails.
    EXPECT_FALSE(SecretKeyFile(dir.path(), "no-such-account-for-velmar").loadOrCreate(key, &error));
}

TEST(SecretKeyFile, DamagedKeyFilesAreReported)
{
    TempFolder dir;
    const SecretKeyFile file(dir.path());
    // Empty, one byte short and one byte over: each size must be reported as damaged.
    for (const std::string& content : {std::string(), std::string(31, 'k'), std::string(33, 'k')}) {
        SCOPED_TRACE(content.size());
        vt_test::writeFileBytes(file.path(), content);
        SecretKeyFile::Key key;
        std::string error;
        EXPECT_EQ(file.load(key, &error), SecretKeyFile::Status::Failed);
        EXPECT_NE(error.find("damaged"), std::string::npos) << error;
        EXPECT_FALSE(file.loadOrCreate(key, &error));
        // The failed loadOrCreate leaves the damaged file byte for byte as it was, rather than
        // replacing it.
        EXPECT_EQ(readFileBytes(file.path()), content);
    }
    // A symbolic link is not followed.
    ::unlink(file.path().c_str());
    ASSERT_EQ(::symlink("/dev/zero", file.path().c_str()), 0);
    SecretKeyFile::Key key;
    // A null error pointer is accepted, and the status is Failed, even though the target would
    // yield any number of bytes.
    EXPECT_EQ(file.load(key, nullptr), SecretKeyFile::Status::Failed);
}

TEST(SecretKeyFileThreads, RacingCreatorsEndWithOneKey)
{
    constexpr int kThreads = 8;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        TempFolder dir;
        const SecretKeyFile file(dir.path());
        std::vector<std::string> keys(kThreads);
        // char and not bool, because each thread writes its own element at the same time, and
        // std::vector<bool> packs elements into shared words.
        std::vector<char> ok(kThreads, 0);
        // The barrier holds all eight threads until each has arrived, so their loadOrCreate calls
        // overlap. Ten rounds with fresh folders give the race more chances.
        std::barrier start(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                SecretKeyFile::Key key;
                start.arrive_and_wait();
                ok[static_cast<size_t>(i)] = file.loadOrCreate(key, nullptr);
                keys[static_cast<size_t>(i)] = bytesOf(key);
            });
        }
        for (auto& thread : threads) thread.join();
        const std::string onDisk = readFileBytes(file.path());
        for (int i = 0; i < kThreads; ++i) {
            EXPECT_TRUE(ok[static_cast<size_t>(i)]);
            // Every thread must hold the bytes that ended on disk: whichever creator won, the
            // others loaded its key instead of keeping one of their own.
            EXPECT_EQ(keys[static_cast<size_t>(i)], onDisk);
        }
    }
}

} // namespace
