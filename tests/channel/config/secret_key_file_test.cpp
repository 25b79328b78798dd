#include "channel/config/SecretKeyFile.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <barrier>
#include <grp.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using vt_test::readFileBytes;
using vt_test::TempFolder;

std::string bytesOf(const SecretKeyFile::Key& key)
{
    return std::string(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size());
}

TEST(SecretKeyFile, GroupReadableWhenTheGroupExists)
{
    // Any group other than the process's own shows that the file is handed to the named group.
    const struct group* other = ::getgrnam("nogroup");
    if (!other || ::geteuid() != 0) GTEST_SKIP() << "needs root and the group nogroup";
    TempFolder dir;
    const SecretKeyFile file(dir.path(), "nogroup");
    SecretKeyFile::Key key;
    std::string error;
    ASSERT_TRUE(file.loadOrCreate(key, &error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(file.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_gid, other->gr_gid);
    EXPECT_EQ(readFileBytes(file.path()), bytesOf(key));
}

TEST(SecretKeyFile, OwnerOnlyWithoutTheGroup)
{
    TempFolder dir;
    const SecretKeyFile file(dir.path(), "no-such-group-for-velmar-tests");
    SecretKeyFile::Key key;
    std::string error;
    EXPECT_EQ(file.load(key, &error), SecretKeyFile::Status::Missing);
    ASSERT_TRUE(file.loadOrCreate(key, &error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(file.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(bytesOf(key), std::string(32, '\0'));

    SecretKeyFile::Key again;
    EXPECT_EQ(file.load(again, &error), SecretKeyFile::Status::Loaded);
    EXPECT_EQ(bytesOf(again), bytesOf(key));
}

TEST(SecretKeyFile, DamagedKeyFilesAreReported)
{
    TempFolder dir;
    const SecretKeyFile file(dir.path());
    for (const std::string& content : {std::string(), std::string(31, 'k'), std::string(33, 'k')}) {
        SCOPED_TRACE(content.size());
        vt_test::writeFileBytes(file.path(), content);
        SecretKeyFile::Key key;
        std::string error;
        EXPECT_EQ(file.load(key, &error), SecretKeyFile::Status::Failed);
        EXPECT_NE(error.find("damaged"), std::string::npos) << error;
        EXPECT_FALSE(file.loadOrCreate(key, &error));
        EXPECT_EQ(readFileBytes(file.path()), content);
    }
    // A symbolic link is not followed.
    ::unlink(file.path().c_str());
    ASSERT_EQ(::symlink("/dev/zero", file.path().c_str()), 0);
    SecretKeyFile::Key key;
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
        std::vector<char> ok(kThreads, 0);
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
            EXPECT_EQ(keys[static_cast<size_t>(i)], onDisk);
        }
    }
}

} // namespace
