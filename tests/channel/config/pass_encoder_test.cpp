/*
 * Checks CPassEncoder, which seals a secret with a 32-byte key kept as secret.key in the folder it
 * is given and writes the result as text beginning "vt1:". It also decodes the older hand-written
 * UTF-16 Base64 form. The tests run round trips both directly and through an INI file, then cover
 * empty and over-long input, changed or foreign values, the key file's creation, mode and reuse,
 * keys named by an account, a damaged key, and several processes creating the key at once. Every
 * failure must clear the output and be logged without any part of the value.
 */
#include "channel/config/PassEncoder.h"
#include "channel/config/SecretKeyFile.h"
#include "common/Base64.h"
#include "common/FileLogger.h"
#include "platform/IniFile.h"
#include "platform/PrivateProfile.h"
#include "platform/TextCodec.h"

#include "support/SecretText.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using vt_test::readFileBytes;
using vt_test::secretOfSize;
using vt_test::TempFolder;
using vt_test::utf16Base64Form;
using vt_test::writeFileBytes;

TEST(PassEncoder, SecretsSurviveEncodeAndDecode)
{
    TempFolder dir;
    const CPassEncoder encoder(dir.path());
    // 512 bytes is the largest secret the encoder takes; 513 is refused in a later test.
    for (const size_t size : {1u, 40u, 512u}) {
        SCOPED_TRACE(size);
        const std::string secret = secretOfSize(size);
        ASSERT_EQ(secret.size(), size);
        std::string stored;
        ASSERT_TRUE(encoder.encode(secret, stored));
        EXPECT_TRUE(stored.starts_with("vt1:")) << stored;
        EXPECT_EQ(stored.find_first_of("\r\n"), std::string::npos);
        if (size >= 8) { // a shorter one may turn up in the Base64 text by chance
            EXPECT_EQ(stored.find(secret), std::string::npos);
        }
        // Even the 512-byte secret's stored text, counted in UTF-16 units, fits the longest value
        // IniFile holds.
        EXPECT_LE(platform::utf8ToUtf16(stored).size(), platform::IniFile::kMaxValueUnits);
        std::string plain = "not cleared";
        ASSERT_TRUE(encoder.decode(stored, plain));
        EXPECT_EQ(plain, secret);

        // A fresh nonce each time: the same secret never gives the same stored text.
        std::string again;
        ASSERT_TRUE(encoder.encode(secret, again));
        EXPECT_NE(again, stored);
    }
}

TEST(PassEncoder, SecretsSurviveTheConfigurationFile)
{
    TempFolder dir;
    const std::string path = dir.file("VelmarTolvane.ini");
    const std::string secrets[] = {secretOfSize(1), secretOfSize(40), secretOfSize(512)};
    {
        // The writing encoder is gone before the file is read, so the reader must find the same
        // key in the folder on its own.
        const CPassEncoder encoder(dir.path());
        for (size_t i = 0; i < std::size(secrets); ++i) {
            std::string stored;
            ASSERT_TRUE(encoder.encode(secrets[i], stored));
            std::string error;
            ASSERT_TRUE(platform::iniWriteString(path, "Channel0" + std::to_string(i), "AuthPass", stored, &error))
                << error;
        }
    }
    platform::IniFile file;
    ASSERT_TRUE(file.load(path));
    const CPassEncoder reader(dir.path());
    for (size_t i = 0; i < std::size(secrets); ++i) {
        SCOPED_TRACE(secrets[i].size());
        std::string plain;
        EXPECT_TRUE(reader.decode(file.readString("Channel0" + std::to_string(i), "AuthPass"), plain));
        EXPECT_EQ(plain, secrets[i]);
    }
    // Nothing of a secret stands in the file.
    const std::string text = platform::utf16ToUtf8(platform::leBytesToUtf16(readFileBytes(path)));
    // The 40-byte secret is searched for in the whole file, read as little-endian UTF-16.
    EXPECT_EQ(text.find(secrets[1]), std::string::npos);
}

TEST(PassEncoder, EmptyAndTooLongSecrets)
{
    TempFolder dir;
    const CPassEncoder encoder(dir.path());
    std::string stored = "stale";
    // An empty secret encodes to empty text and succeeds, and empty text decodes to an empty
    // secret.
    EXPECT_TRUE(encoder.encode("", stored));
    EXPECT_EQ(stored, "");
    std::string plain = "stale";
    EXPECT_TRUE(encoder.decode("", plain));
    EXPECT_EQ(plain, "");

    stored = "stale";
    // 513 bytes is one past the limit: encode returns false and clears the output instead of
    // leaving "stale".
    EXPECT_FALSE(encoder.encode(secretOfSize(513), stored));
    EXPECT_EQ(stored, "") << "a refused secret must not be stored in any form";
}

TEST(PassEncoder, HandWrittenBase64FormStillDecodes)
{
    TempFolder dir;
    const CPassEncoder encoder(dir.path()); // no key: the Base64 form needs none
    struct Case {
        const char* what;
        std::string stored;
        std::string expected;
    };
    // The form decodes with or without padding and with broken lines, and it keeps characters
    // outside the BMP. Decoding stops at the first NUL unit, so "ab\0cd" gives "ab", and of the
    // three bytes "a\0b" only "a" comes back. 256 characters are 512 bytes, the most accepted; 257
    // give 514 and are refused below.
    const Case cases[] = {
        {"known value", "cABhAHMAcwA=", "pass"},
        {"without padding", "cABhAHMAcwA", "pass"},
        {"40 characters, one line", utf16Base64Form(secretOfSize(40), false), secretOfSize(40)},
        {"40 characters, broken lines", utf16Base64Form(secretOfSize(40), true), secretOfSize(40)},
        {"186 characters", utf16Base64Form(std::string(186, 'p'), true), std::string(186, 'p')},
        {"256 characters, 512 bytes", utf16Base64Form(std::string(256, 'q'), false), std::string(256, 'q')},
        {"outside the BMP", utf16Base64Form("\xF0\x9F\x93\x9E tel", false), "\xF0\x9F\x93\x9E tel"},
        {"ends at a NUL character", utf16Base64Form(std::string("ab\0cd", 5), false), "ab"},
        {"odd byte count", common::base64Encode(std::string("a\0b", 3)), "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string plain;
        EXPECT_TRUE(encoder.decode(c.stored, plain));
        EXPECT_EQ(plain, c.expected);
    }
    // More than 512 bytes: refused, never handed out as garbage or as the stored text.
    std::string plain = "stale";
    EXPECT_FALSE(encoder.decode(utf16Base64Form(std::string(257, 'r'), false), plain));
    EXPECT_EQ(plain, "");
    // Neither decoding the Base64 form nor refusing it creates a key file.
    EXPECT_FALSE(std::filesystem::exists(dir.file("secret.key")));
}

TEST(PassEncoder, ChangedOrForeignValuesDecodeToNothing)
{
    TempFolder dir;
    TempFolder other;
    TempFolder keyless;
    const CPassEncoder encoder(dir.path());
    const std::string secret = secretOfSize(40);
    std::string stored;
    ASSERT_TRUE(encoder.encode(secret, stored));
    std::string foreignStored;
    ASSERT_TRUE(CPassEncoder(other.path()).encode(secret, foreignStored));

    // substr(4) drops "vt1:", so the Base64 decodes to the sealed bytes that the cases change.
    const std::string sealed = *common::base64Decode(stored.substr(4));
    const auto flipped = [&](size_t at) {
        std::string changed = sealed;
        // XOR with 0x01 flips the lowest bit, so the changed byte always differs from the
        // original.
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        return "vt1:" + common::base64Encode(changed);
    };
    struct Case {
        const char* what;
        const CPassEncoder& decoder;
        std::string value;
    };
    const CPassEncoder otherKey(other.path());
    const CPassEncoder noKey(keyless.path());
    // Each value must fail and clear the output. The cases are one changed bit, a byte cut off,
    // only the first 28 bytes, a "!" that is not Base64, and a CRLF inside, which is refused
    // although the hand-written form allows broken lines. The rest are a mismatch between the key
    // that sealed and the key that reads, including a folder with no key.
    const Case cases[] = {
        {"nonce changed", encoder, flipped(0)},
        {"ciphertext changed", encoder, flipped(20)},
        {"tag changed", encoder, flipped(sealed.size() - 1)},
        {"cut short", encoder, "vt1:" + common::base64Encode(sealed.substr(0, sealed.size() - 1))},
        {"only nonce and tag", encoder, "vt1:" + common::base64Encode(sealed.substr(0, 28))},
        {"not Base64", encoder, "vt1:" + stored.substr(4, 20) + "!!!!"},
        {"line break inside", encoder, stored.substr(0, 30) + "\r\n" + stored.substr(30)},
        {"made with another key", encoder, foreignStored},
        {"read with another key", otherKey, stored},
        {"no key at all", noKey, stored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string plain = "stale";
        EXPECT_FALSE(c.decoder.decode(c.value, plain));
        EXPECT_EQ(plain, "");
    }
    EXPECT_FALSE(std::filesystem::exists(keyless.file("secret.key"))) << "decoding must never create a key";
}

TEST(PassEncoder, FailuresAreLoggedWithoutTheirValues)
{
    TempFolder dir;
    TempFolder other;
    const std::string secret = "Sw0rdf1sh-of-the-test";
    std::string stored;
    ASSERT_TRUE(CPassEncoder(dir.path()).encode(secret, stored));
    std::string tampered = stored;
    // Index 10 lies past the four-character prefix, so the change lands in the Base64 of the
    // sealed bytes; A and B swap, so the character always changes.
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';

    const std::string logPath = dir.file("test.log");
    // The logger writes at level error into test.log and is closed before the file is read back.
    logger()->createLogfile(logPath.c_str(), "error");
    std::string plain;
    EXPECT_FALSE(CPassEncoder(dir.path()).decode(tampered, plain));
    EXPECT_FALSE(CPassEncoder(other.path()).decode(stored, plain));
    std::string refused;
    EXPECT_FALSE(CPassEncoder(dir.path()).encode(std::string(513, 's'), refused));
    logger()->close();

    // The file's first two bytes are skipped and the rest is read as little-endian UTF-16; each
    // line ends in CRLF.
    const std::string log = platform::utf16ToUtf8(platform::leBytesToUtf16(readFileBytes(logPath).substr(2)));
    EXPECT_NE(log.find("Error   : Stored secret could not be decoded: it was stored with another key or has been "
                       "changed\r\n"),
              std::string::npos)
        << log;
    // A missing key is reported with the full path of the key file that was looked for.
    EXPECT_NE(log.find("Error   : Stored secret could not be decoded: there is no secret key [" +
                       other.file("secret.key") + "]\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Error   : Secret not stored: it is longer than 512 bytes\r\n"), std::string::npos) << log;
    // Neither the secret, nor 16 characters of either stored text, nor even three of the refused
    // secret's characters appear in the log.
    EXPECT_EQ(log.find(secret), std::string::npos);
    EXPECT_EQ(log.find(stored.substr(4, 16)), std::string::npos);
    EXPECT_EQ(log.find(tampered.substr(4, 16)), std::string::npos);
    EXPECT_EQ(log.find("sss"), std::string::npos);
}

TEST(PassEncoder, KeyFileIsMadeOnceAndKeptPrivate)
{
    TempFolder dir;
    const CPassEncoder encoder(dir.path());
    const std::string keyPath = dir.file("secret.key");
    EXPECT_FALSE(std::filesystem::exists(keyPath));
    std::string first;
    ASSERT_TRUE(encoder.encode("secret", first));
    const std::string key = readFileBytes(keyPath);
    EXPECT_EQ(key.size(), 32u);

    struct stat st {};
    ASSERT_EQ(::stat(keyPath.c_str(), &st), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits, and only owner read
    // and write may remain.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    std::string second;
    ASSERT_TRUE(encoder.encode("secret", second));
    EXPECT_EQ(readFileBytes(keyPath), key) << "a later encode must reuse the key";
}

// A channel's secrets are sealed with its account's key and name it; without such an account, the gateway's key
// seals them until a save finds the account.
TEST(PassEncoder, AChannelsSecretNamesItsAccountsKey)
{
    TempFolder dir;
    std::string stored;
    // For an account that does not exist, the text carries no account name after "vt1:" and
    // keyAccountOf returns empty.
    ASSERT_TRUE(CPassEncoder(dir.path(), "no-such-account-for-velmar").encode("secret", stored));
    EXPECT_TRUE(stored.starts_with("vt1:")) << stored;
    EXPECT_EQ(CPassEncoder::keyAccountOf(stored), "");

    // Sealing with another account's key needs root and the account nobody, so the rest is skipped
    // otherwise.
    if (!::getpwnam("nobody") || ::geteuid() != 0) GTEST_SKIP() << "needs root and the account nobody";
    ASSERT_TRUE(CPassEncoder(dir.path(), "nobody").encode("secret", stored));
    // The name sits between "vt1:" and the sealed text; "vt1:nobody:" is 11 characters, which is
    // why substr(11) below takes the sealed part alone.
    EXPECT_TRUE(stored.starts_with("vt1:nobody:")) << stored;
    EXPECT_EQ(CPassEncoder::keyAccountOf(stored), "nobody");
    std::string plain;
    // An encoder given no account reads the name from the stored text and still decodes it.
    EXPECT_TRUE(CPassEncoder(dir.path()).decode(stored, plain));
    EXPECT_EQ(plain, "secret");
    // The name is bound to the value: neither another key's name nor a path passes for it.
    for (const std::string& renamed : {"vt1:" + stored.substr(11), "vt1:root:" + stored.substr(11),
                                       "vt1:../../x:" + stored.substr(11)}) {
        SCOPED_TRACE(renamed);
        // Dropping the name, naming root, or naming a path each fails and clears the output.
        EXPECT_FALSE(CPassEncoder(dir.path()).decode(renamed, plain));
        EXPECT_EQ(plain, "");
    }
}

TEST(PassEncoder, DamagedKeyIsNeverReplaced)
{
    TempFolder dir;
    const std::string keyPath = dir.file("secret.key");
    // Five bytes are not a key: encode fails with the output cleared and leaves the file as it
    // was.
    writeFileBytes(keyPath, "short");
    const CPassEncoder encoder(dir.path());
    std::string stored = "stale";
    EXPECT_FALSE(encoder.encode("secret", stored));
    EXPECT_EQ(stored, "");
    EXPECT_EQ(readFileBytes(keyPath), "short");

    TempFolder empty;
    // A folder that does not exist gives no key and no stored text.
    EXPECT_FALSE(CPassEncoder(empty.file("missing-folder")).encode("secret", stored));
    EXPECT_EQ(stored, "");
}

TEST(PassEncoder, ProcessesRacingForTheKeyShareOne)
{
    TempFolder dir;
    constexpr int kProcesses = 6;
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        // Each child encodes in the same folder with its own encoder. Afterwards every value must
        // decode with the one key left there, so no child may overwrite a key another has used.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string stored;
            const bool ok = CPassEncoder(dir.path()).encode("secret " + std::to_string(i), stored);
            // Each child writes its own stored file, then ends through _exit, so it runs no exit
            // handlers of the copied test process and reports only by its status.
            if (ok) writeFileBytes(dir.file("stored" + std::to_string(i)), stored);
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const CPassEncoder encoder(dir.path());
    for (int i = 0; i < kProcesses; ++i) {
        std::string plain;
        EXPECT_TRUE(encoder.decode(readFileBytes(dir.file("stored" + std::to_string(i))), plain)) << i;
        EXPECT_EQ(plain, "secret " + std::to_string(i));
    }
}

} // namespace
