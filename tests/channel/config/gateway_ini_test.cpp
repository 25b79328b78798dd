/*
 * Checks how gateway settings are read from an INI file that GatewayConfigWriter writes into a
 * fresh TempFolder. It covers single channel sections through CTolvaneProfileParams, the General
 * section through CTolvaneCmnParams, secrets stored by CPassEncoder, the findChannelProfile scan
 * that picks a channel section by account name, and the whole CGatewayINI load. Each test writes
 * its own file, loads it and compares the values. LogCapture checks the log lines, including that
 * no secret text reaches them.
 */
#include "channel/config/GatewayINI.h"
#include "channel/config/PassEncoder.h"
#include "channel/config/ModuleStrings.h"
#include "platform/PrivateProfile.h"
#include "platform/TextCodec.h"

#include "support/GatewayConfigWriter.h"
#include "support/LogCapture.h"
#include "support/SecretText.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vt_test::GatewayConfigWriter;
using vt_test::LogCapture;
using vt_test::secretOfSize;
using vt_test::TempFolder;
using vt_test::utf16Base64Form;

// Calls init before load, since init names the file and section that load reads; the load result
// goes out through the pointer and the profile is returned by value.
CTolvaneProfileParams loadSection(const std::string& path, const char* section, bool* loaded)
{
    CTolvaneProfileParams profile;
    profile.init(path, section);
    *loaded = profile.load();
    return profile;
}

TEST(TolvaneProfileParams, ReadsEveryKeyOfAValidSection)
{
    TempFolder dir;
    const std::string path = dir.file("VelmarTolvane.ini");
    // The section written by channel(0, 7) is read back below as Channel00 with account 7;
    // AuthUser is padded with spaces to show that load trims it.
    GatewayConfigWriter()
        .general()
        .channel(0, 7)
        .set("AuthUser", " 2007 ")
        .set("AuthID", utf16Base64Form("auth-2007"))
        .set("AuthPass", utf16Base64Form("  s3cret  "))
        .set("LocalPort", "5070")
        .set("FromPrefix", "sk:")
        .write(path);
    bool loaded = false;
    const CTolvaneProfileParams p = loadSection(path, "Channel00", &loaded);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(p.account, 7);
    EXPECT_EQ(p.authUser, "2007");
    EXPECT_EQ(p.authId, "auth-2007");
    EXPECT_EQ(p.authPass, "s3cret"); // trimmed after decoding
    EXPECT_EQ(p.localPort, 5070);
    EXPECT_EQ(p.fromPrefix, "sk:");
}

TEST(TolvaneProfileParams, InvalidAccountLeavesEveryValue)
{
    // Each case gives an Account that load refuses. The accounts these tests accept, such as 7, 12
    // and 42, lie between 1 and 99, and these are missing, empty, outside that range or not a
    // number.
    const std::vector<std::pair<const char*, const char*>> accounts = {
        {"missing", nullptr}, {"empty", ""}, {"zero", "0"}, {"above 99", "100"}, {"negative", "-7"}, {"text", "x7"}};
    for (const auto& [name, account] : accounts) {
        SCOPED_TRACE(name);
        TempFolder dir;
        const std::string path = dir.file("VelmarTolvane.ini");
        GatewayConfigWriter config;
        config.section("Channel00");
        // A null account leaves the key out of the section entirely.
        if (account) config.set("Account", account);
        config.set("AuthUser", "2007").set("LocalPort", "5070").write(path);

        CTolvaneProfileParams p;
        p.init(path, "Channel00");
        // The preset shows that a refused load reads no other key: authUser keeps "before", while
        // account reads -1 and localPort 0.
        p.authUser = "before";
        EXPECT_FALSE(p.load());
        EXPECT_EQ(p.account, -1);
        EXPECT_EQ(p.authUser, "before");
        EXPECT_EQ(p.localPort, 0);
    }
}

TEST(TolvaneProfileParams, CopyValuesTakesTheSixValuesOnly)
{
    CTolvaneProfileParams from;
    from.init("/a/VelmarTolvane.ini", "Channel03");
    from.account = 4;
    from.authUser = "u";
    from.authId = "i";
    from.authPass = "p";
    from.fromPrefix = "f";
    from.localPort = 5999;
    CTolvaneProfileParams to;
    to.init("/b/VelmarTolvane.ini", "Channel00");
    // copyValues takes the account, the three credentials, fromPrefix and localPort, but the
    // target keeps the file path and section that its own init set.
    to.copyValues(from);
    EXPECT_EQ(to.account, 4);
    EXPECT_EQ(to.authUser, "u");
    EXPECT_EQ(to.authId, "i");
    EXPECT_EQ(to.authPass, "p");
    EXPECT_EQ(to.fromPrefix, "f");
    EXPECT_EQ(to.localPort, 5999);
    EXPECT_EQ(to.filePath(), "/b/VelmarTolvane.ini");
    EXPECT_EQ(to.sectionName(), "Channel00");
}

// Sealed secrets of every size the encoder takes are written to the file, read back by a load and decoded, for
// the channels' SIP secrets and the accounts' password alike.
TEST(ConfigurationSecrets, SurviveSaveReloadAndDecode)
{
    // One byte, a middle size, and 512 bytes, the largest size the encoder takes.
    for (const size_t size : {1u, 40u, 512u}) {
        SCOPED_TRACE(size);
        TempFolder dir;
        const std::string path = dir.file("VelmarTolvane.ini");
        GatewayConfigWriter().general().channel(0, 1).write(path);
        const std::string secret = secretOfSize(size);
        ASSERT_EQ(secret.size(), size);

        const CPassEncoder encoder(dir.path());
        std::string stored;
        ASSERT_TRUE(encoder.encode(secret, stored));
        // The same stored text goes under three keys, so one encode checks the channel's AuthPass
        // and AuthID and the General section's AccountPass.
        ASSERT_TRUE(platform::iniWriteString(path, "Channel00", "AuthPass", stored));
        ASSERT_TRUE(platform::iniWriteString(path, "Channel00", "AuthID", stored));
        ASSERT_TRUE(platform::iniWriteString(path, "General", "AccountPass", stored));
        // A one-byte secret may turn up in the file by chance, so only longer ones are searched
        // for. The first two bytes of the file are skipped and the rest is read as little-endian
        // UTF-16.
        if (size > 1) {
            const std::string fileText =
                platform::utf16ToUtf8(platform::leBytesToUtf16(vt_test::readFileBytes(path).substr(2)));
            EXPECT_EQ(fileText.find(secret), std::string::npos);
        }

        // Capturing the log shows that decoding a good value logs no Error line.
        LogCapture log;
        bool loaded = false;
        const CTolvaneProfileParams p = loadSection(path, "Channel00", &loaded);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(p.authPass, secret);
        EXPECT_EQ(p.authId, secret);
        CTolvaneCmnParams general;
        general.init(path, "General");
        ASSERT_TRUE(general.load());
        EXPECT_EQ(general.accountPass, secret);
        EXPECT_TRUE(log.messages("Error").empty());
    }
}

TEST(ConfigurationSecrets, HandWrittenBase64FormStillLoads)
{
    TempFolder dir;
    const std::string path = dir.file("VelmarTolvane.ini");
    const std::string longSecret(40, 'k'); // long enough that the old form broke its lines
    // Both values are in the hand-written UTF-16 Base64 form rather than the encoder's sealed
    // form, one in General and one in Channel00, and load still decodes them.
    GatewayConfigWriter().general().set("AccountPass", utf16Base64Form("Acc0unts!")).channel(0, 1)
        .set("AuthPass", utf16Base64Form(longSecret)).write(path);
    bool loaded = false;
    EXPECT_EQ(loadSection(path, "Channel00", &loaded).authPass, longSecret);
    CTolvaneCmnParams general;
    general.init(path, "General");
    ASSERT_TRUE(general.load());
    EXPECT_EQ(general.accountPass, "Acc0unts!");
}

// A value that cannot be decoded gives empty text and an error line that names the key but never shows the value.
TEST(ConfigurationSecrets, UndecodableValueGivesEmptyTextAndIsNotLogged)
{
    TempFolder dir;
    const std::string path = dir.file("VelmarTolvane.ini");
    const CPassEncoder encoder(dir.path());
    std::string stored;
    ASSERT_TRUE(encoder.encode("correct horse battery", stored));
    std::string tampered = stored;
    // Swapping one character in the middle of the text for A or B always changes it. The log below
    // shows that the result still parses but fails the check, so it reads as changed rather than
    // damaged.
    char& inCiphertext = tampered[tampered.size() / 2];
    inCiphertext = inCiphertext == 'A' ? 'B' : 'A';
    // AuthID starts like a sealed value, but its "!" cannot be Base64, which gives the
    // damaged-form error instead.
    GatewayConfigWriter().general().channel(0, 1).set("AuthPass", tampered).set("AuthID", "vt1:not-base64!")
        .write(path);

    LogCapture log;
    bool loaded = false;
    const CTolvaneProfileParams p = loadSection(path, "Channel00", &loaded);
    // A secret that fails to decode empties only that value; the section still loads.
    EXPECT_TRUE(loaded);
    EXPECT_EQ(p.authPass, "");
    EXPECT_EQ(p.authId, "");
    // The encoder says why, the section which key.
    EXPECT_EQ(log.messages("Error"),
              (std::vector<std::string>{"Stored secret could not be decoded: its form is damaged",
                                        "Cannot decode the stored value of [AuthID] in section [Channel00]",
                                        "Stored secret could not be decoded: it was stored with another key or has "
                                        "been changed",
                                        "Cannot decode the stored value of [AuthPass] in section [Channel00]"}));
    // Neither the tampered text nor the readable part of the bad AuthID appears anywhere in the
    // log.
    const std::string text = log.text();
    EXPECT_EQ(text.find(tampered), std::string::npos);
    EXPECT_EQ(text.find("not-base64"), std::string::npos);
}

// One row of the scan table: the file the writer makes, the prefix and user name given to the
// scan, and the account and AuthUser it must find.
struct ScanCase {
    const char* name;
    GatewayConfigWriter config;
    std::string prefix;
    std::string userName;
    int expectedAccount; // -1: not found
    std::string expectedAuthUser;
};

TEST(ChannelProfileScan, FindsTheSectionOfTheAccount)
{
    // The scan reads Channel00, Channel01 and so on in order, and matches the prefix plus the
    // two-digit account against the name without regard to case. For example, "skype" and
    // "Skype07" skip account 3 in Channel00 and find account 7 in Channel01. It stops at the first
    // missing or invalid section, and of two matches the first wins.
    const std::vector<ScanCase> cases = {
        {"prefix and two-digit account, not the first section",
         GatewayConfigWriter().channel(0, 3).set("AuthUser", "three").channel(1, 7).set("AuthUser", "seven"),
         "skype", "Skype07", 7, "seven"},
        {"the name is compared without regard to case",
         GatewayConfigWriter().channel(0, 12).set("AuthUser", "twelve"), "Chan", "cHAN12", 12, "twelve"},
        {"a one-digit account needs its leading zero",
         GatewayConfigWriter().channel(0, 7), "skype", "skype7", -1, ""},
        {"the scan never passes a missing section",
         GatewayConfigWriter().channel(0, 1).channel(2, 2), "gw", "gw02", -1, ""},
        {"the scan never passes an invalid section",
         GatewayConfigWriter().channel(0, 1).channel(1, 100).channel(2, 2), "gw", "gw02", -1, ""},
        {"of two sections with one account the first wins",
         GatewayConfigWriter().channel(0, 5).set("AuthUser", "first").channel(1, 5).set("AuthUser", "second"),
         "gw", "gw05", 5, "first"},
        {"without a prefix the account number alone is the name",
         GatewayConfigWriter().channel(0, 42), "", "42", 42, ""},
        {"no channel sections", GatewayConfigWriter().general(), "gw", "gw01", -1, ""},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const std::string path = dir.file("VelmarTolvane.ini");
        c.config.write(path);
        CTolvaneProfileParams profile;
        // A failed scan must leave authUser as it was; account still reads -1.
        profile.authUser = "untouched";
        const bool found = findChannelProfile(path, c.prefix, c.userName, profile);
        EXPECT_EQ(found, c.expectedAccount != -1);
        EXPECT_EQ(profile.account, c.expectedAccount);
        EXPECT_EQ(profile.authUser, found ? c.expectedAuthUser : "untouched");
    }
}

// The process's own account name is fixed when the library starts; with a file that has no section for it the
// load says so after the settings.
TEST(GatewayINI, LoadWithoutTheChannelsSectionFailsAfterLoggingTheSettings)
{
    TempFolder dir;
    const std::string path = dir.file("VelmarTolvane.ini");
    // The prefix matches no channel section for the process's account, so the scan fails after the
    // General settings are read and logged.
    GatewayConfigWriter().general().set("AccountPrefix", "no-such-prefix-").channel(0, 1).write(path);
    LogCapture log;
    CGatewayINI ini;
    ini.setFilePath(path);
    // The kept authUser shows that the failed scan copied nothing into the profile, while
    // accountPrefix shows that General was read.
    ini.profile.authUser = "kept";
    EXPECT_FALSE(ini.load());
    EXPECT_EQ(ini.profile.authUser, "kept");
    EXPECT_EQ(ini.cmnParams.accountPrefix, "no-such-prefix-");

    const std::vector<std::string> info = log.messages("Info");
    // The load logs 14 Info lines: one naming the account from cmnGetUserName, then the settings,
    // from the network card to the master channel.
    ASSERT_EQ(info.size(), 14u);
    EXPECT_EQ(info.front(), std::string("Attempting to load settings for account ") + cmnGetUserName());
    EXPECT_EQ(info[1], " - network card:           [localhost]");
    EXPECT_EQ(info[13], " - master channel:         [-1]");
    EXPECT_EQ(log.messages("Error"), std::vector<std::string>{"Failed to load settings"});
}

TEST(GatewayINI, MissingFileStillScansAndLogs)
{
    TempFolder dir;
    LogCapture log;
    CGatewayINI ini;
    ini.setFilePath(dir.file("VelmarTolvane.ini"));
    EXPECT_FALSE(ini.load());
    // With no file, the General values keep their defaults, such as this traceLog, and the same 14
    // Info lines are still logged.
    EXPECT_EQ(ini.cmnParams.traceLog, "info warning error time");
    EXPECT_EQ(log.messages("Error"), (std::vector<std::string>{"Missing gateway signature in configuration file",
                                                                "Failed to load settings"}));
    EXPECT_EQ(log.messages("Info").size(), 14u);
}

} // namespace
