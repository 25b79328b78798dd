// The writing side of the configuration's sections: what a save writes reads back as it was, a secret is
// never written in a form the readers cannot decode, and the comparison the dialogs use.
#include "channel/config/SupportedCodecs.h"
#include "channel/config/TolvaneCmnParams.h"
#include "channel/config/TolvaneProfileParams.h"
#include "platform/IniFile.h"

#include "support/LogCapture.h"
#include "support/SecretText.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using vt_test::LogCapture;
using vt_test::TempFolder;

// Saves both kinds of section into `path` in one update, as the manager does.
bool saveSections(const std::string& path, const CTolvaneCmnParams& general, const CTolvaneProfileParams& channel,
                  std::string* error = nullptr)
{
    // IniFile::update hands the callback the parsed file and a reason string. Because of &&, the
    // channel section is not saved once the general one fails. The failure test below shows that a
    // false return leaves the file's bytes untouched.
    return platform::IniFile::update(
        path, [&](platform::IniFile& file, std::string& why) { return general.save(file, why) && channel.save(file, why); },
        error);
}

// Every setting differs from its default and lies inside the range the reader keeps.
CTolvaneCmnParams unusualSettings(const std::string& path, const std::string& accountPass)
{
    CTolvaneCmnParams p;
    // init fixes the file and section that load and save use later; the fields are set afterwards.
    p.init(path, CTolvaneCmnParams::kSectionName);
    p.pbxAddress = "pbx.example.org";
    p.pbxPort = "5080";
    p.pbxPortIsDefault = false;
    p.codecs = "GSM;PCMA;";
    // Merging turns "GSM;PCMA;" into "GSM;PCMA;PCMU;", the form a load produces, so
    // expectSameSettings can compare a loaded copy with this one.
    cmnMergeCodecs(p.codecs); // what a load makes of it
    p.rtpFirstPort = "30000";
    p.rtpLastPort = "30100";
    p.localNetwork = "eth0";
    p.traceLog = "warning error";
    p.accountPrefix = "chan";
    p.accountPass = accountPass;
    p.certificate = "/var/lib/_VelmarTolvane/Certificates";
    p.clearPassDisplay = true;
    p.autoChannelData = false;
    p.allowCfgSkypeCalls = false;
    p.skypeQueueBehavior = true;
    p.serverCheckInterval = 7;
    p.autoStartInitDelay = 45;
    p.masterChannel = 12;
    p.sipTransport = 2;
    p.rtpMode = 1;
    p.monitorPort = 6544;
    p.servicePort = 6545;
    p.masterPort = 6546;
    p.registrationTime = 20;
    p.registrationRetry = 15;
    p.skypeLoginTimeout = 120;
    return p;
}

// Each field is checked on its own before equals, so a field that equals ignores, or compares
// without case, is still caught here.
void expectSameSettings(const CTolvaneCmnParams& a, const CTolvaneCmnParams& b)
{
    EXPECT_EQ(a.pbxAddress, b.pbxAddress);
    EXPECT_EQ(a.pbxPort, b.pbxPort);
    EXPECT_EQ(a.pbxPortIsDefault, b.pbxPortIsDefault);
    EXPECT_EQ(a.codecs, b.codecs);
    EXPECT_EQ(a.rtpFirstPort, b.rtpFirstPort);
    EXPECT_EQ(a.rtpLastPort, b.rtpLastPort);
    EXPECT_EQ(a.localNetwork, b.localNetwork);
    EXPECT_EQ(a.traceLog, b.traceLog);
    EXPECT_EQ(a.accountPrefix, b.accountPrefix);
    EXPECT_EQ(a.accountPass, b.accountPass);
    EXPECT_EQ(a.certificate, b.certificate);
    EXPECT_EQ(a.clearPassDisplay, b.clearPassDisplay);
    EXPECT_EQ(a.autoChannelData, b.autoChannelData);
    EXPECT_EQ(a.allowCfgSkypeCalls, b.allowCfgSkypeCalls);
    EXPECT_EQ(a.skypeQueueBehavior, b.skypeQueueBehavior);
    EXPECT_EQ(a.serverCheckInterval, b.serverCheckInterval);
    EXPECT_EQ(a.autoStartInitDelay, b.autoStartInitDelay);
    EXPECT_EQ(a.masterChannel, b.masterChannel);
    EXPECT_EQ(a.sipTransport, b.sipTransport);
    EXPECT_EQ(a.rtpMode, b.rtpMode);
    EXPECT_EQ(a.monitorPort, b.monitorPort);
    EXPECT_EQ(a.servicePort, b.servicePort);
    EXPECT_EQ(a.masterPort, b.masterPort);
    EXPECT_EQ(a.registrationTime, b.registrationTime);
    EXPECT_EQ(a.registrationRetry, b.registrationRetry);
    EXPECT_EQ(a.skypeLoginTimeout, b.skypeLoginTimeout);
    EXPECT_TRUE(a.equals(b));
}

// authPass is the secret with its first byte replaced by '!', and the account password built by
// callers replaces it with '#'. All three secrets therefore have the same byte count, and at 512
// bytes each sits exactly at the limit.
CTolvaneProfileParams channelOf(const std::string& path, const std::string& secret)
{
    CTolvaneProfileParams c;
    c.init(path, "Channel00");
    c.account = 7;
    c.authUser = "alice";
    c.authId = secret;
    c.authPass = "!" + secret.substr(1);
    c.localPort = 6062;
    c.fromPrefix = "+44";
    return c;
}

TEST(SettingsSave, EveryKeyReadsBackAsItWasSaved)
{
    std::string fortyCharacters;
    // Forty pieces alternate 'k' with a two-byte escape, so the secret is 20 + 40 = 60 bytes long.
    for (int i = 0; i < 40; ++i) fortyCharacters += i % 2 ? "\xC3\xA9" : "k";
    // 512 bytes is the longest a secret may be.
    for (const std::string& secret : {fortyCharacters, vt_test::secretOfSize(512)}) {
        SCOPED_TRACE(secret.size());
        TempFolder dir;
        const std::string path = dir.file("VelmarTolvane.ini");
        const CTolvaneCmnParams saved = unusualSettings(path, "#" + secret.substr(1));
        const CTolvaneProfileParams channel = channelOf(path, secret);
        ASSERT_TRUE(saveSections(path, saved, channel));

        CTolvaneCmnParams loaded;
        loaded.init(path, CTolvaneCmnParams::kSectionName);
        ASSERT_TRUE(loaded.load());
        expectSameSettings(loaded, saved);

        CTolvaneProfileParams read;
        read.init(path, "Channel00");
        ASSERT_TRUE(read.load());
        EXPECT_EQ(read.account, 7);
        EXPECT_EQ(read.authUser, "alice");
        EXPECT_EQ(read.authId, secret);
        EXPECT_EQ(read.authPass, "!" + secret.substr(1));
        EXPECT_EQ(read.localPort, 6062);
        EXPECT_EQ(read.fromPrefix, "+44");
        // Stored encoded: the plain text is nowhere in the file.
        const platform::IniFile file = platform::IniFile::fromBytes(vt_test::readFileBytes(path));
        for (const auto& [section, key] : {std::pair{"General", "AccountPass"}, {"Channel00", "AuthID"},
                                           {"Channel00", "AuthPass"}}) {
            // Each of the three secrets must be stored behind the "vt1:" prefix; a plain-text
            // value would fail here.
            EXPECT_TRUE(file.readString(section, key).starts_with("vt1:")) << key;
        }
    }
}

TEST(SettingsSave, ASecretThatCannotBeEncodedFailsTheSaveAndWritesNothing)
{
    struct Case {
        const char* name;
        std::function<void(CTolvaneCmnParams&, CTolvaneProfileParams&)> spoil;
        const char* key;
    };
    // 513 bytes is one byte past the longest secret allowed.
    const std::string tooLong = vt_test::secretOfSize(513);
    const std::vector<Case> cases = {
        {"account password over 512 bytes", [&](CTolvaneCmnParams& g, CTolvaneProfileParams&) { g.accountPass = tooLong; },
         "[AccountPass] of section [General]"},
        {"authentication ID over 512 bytes", [&](CTolvaneCmnParams&, CTolvaneProfileParams& c) { c.authId = tooLong; },
         "[AuthID] of section [Channel00]"},
        {"password over 512 bytes", [&](CTolvaneCmnParams&, CTolvaneProfileParams& c) { c.authPass = tooLong; },
         "[AuthPass] of section [Channel00]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const std::string path = dir.file("VelmarTolvane.ini");
        // The file is filled beforehand, so a failed save can be checked by comparing the whole
        // file with these exact bytes.
        const std::string before = vt_test::utf16FileBytes("[General]\r\nSignature=old\r\n");
        vt_test::writeFileBytes(path, before);
        CTolvaneCmnParams general = unusualSettings(path, "pass");
        CTolvaneProfileParams channel = channelOf(path, "id");
        // Each case spoils a single secret, in either the general or the channel section, leaving
        // everything else valid.
        c.spoil(general, channel);
        LogCapture log;
        std::string error;
        EXPECT_FALSE(saveSections(path, general, channel, &error));
        // The error names the key and its section, as in "[AuthID] of section [Channel00]".
        EXPECT_NE(error.find(c.key), std::string::npos) << error;
        EXPECT_EQ(vt_test::readFileBytes(path), before);
        EXPECT_EQ(log.text().find(tooLong), std::string::npos);
        // The rejected secret must appear neither in the log nor in the error text.
        EXPECT_EQ(error.find(tooLong), std::string::npos);
    }
}

TEST(SettingsSave, ASecretIsNotStoredWithoutAKeyToEncodeItWith)
{
    TempFolder dir;
    // The key's place is taken by a folder: no key can be read or made there.
    const std::string path = dir.file("VelmarTolvane.ini");
    // A folder where the key file would be makes loading the key and creating it fail.
    std::filesystem::create_directory(dir.file("secret.key"));
    LogCapture log;
    std::string error;
    EXPECT_FALSE(saveSections(path, unusualSettings(path, "pass"), channelOf(path, "id"), &error));
    // General is saved first, so its AccountPass is the secret that fails.
    EXPECT_NE(error.find("[AccountPass]"), std::string::npos) << error;
    // The failure leaves no file behind, not even a partly written one.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SettingsSave, CommentsUnknownKeysAndOtherSectionsSurvive)
{
    TempFolder dir;
    const std::string path = dir.file("VelmarTolvane.ini");
    vt_test::writeFileBytes(path, vt_test::utf16FileBytes("; written by hand\r\n"
                                                          "[General]\r\n"
                                                          "Signature=Velmar Tolvane\u2122\r\n"
                                                          "; the PBX in the cellar\r\n"
                                                          "PBXAddress=old.example.org\r\n"
                                                          "Colour=blue\r\n"
                                                          "[Channel00]\r\n"
                                                          "Account=7\r\n"
                                                          "Note=first floor\r\n"
                                                          "[Extra]\r\n"
                                                          "Kept=yes\r\n"));
    // The save rewrites keys it knows, such as PBXAddress, and must leave hand-written lines
    // alone.
    ASSERT_TRUE(saveSections(path, unusualSettings(path, "pass"), channelOf(path, "id")));

    const std::string bytes = vt_test::readFileBytes(path);
    const platform::IniFile file = platform::IniFile::fromBytes(bytes);
    EXPECT_EQ(file.readString("General", "Colour"), "blue");
    EXPECT_EQ(file.readString("General", "PBXAddress"), "pbx.example.org");
    EXPECT_EQ(file.readString("Channel00", "Note"), "first floor");
    EXPECT_EQ(file.readString("Extra", "Kept"), "yes");
    for (const char* comment : {"; written by hand", "; the PBX in the cellar"}) {
        // The first two bytes of the encoded comment are dropped before the search, so the rest of
        // its UTF-16 bytes only has to occur somewhere in the saved file.
        EXPECT_NE(bytes.find(vt_test::utf16FileBytes(comment).substr(2)), std::string::npos) << comment;
    }
}

// One edit applied to a copy, and whether equals should still hold after it.
struct EqualsCase {
    const char* name;
    std::function<void(CTolvaneCmnParams&)> change;
    bool stillEqual;
};

TEST(SettingsSave, EqualsComparesTextsWithoutCaseButTheAccountValuesExactly)
{
    const std::vector<EqualsCase> cases = {
        {"PBX address in other case", [](auto& p) { p.pbxAddress = "PBX.Example.ORG"; }, true},
        {"codecs in other case", [](auto& p) { p.codecs = "gsm;pcma;pcmu;"; }, true},
        {"trace options in other case", [](auto& p) { p.traceLog = "WARNING ERROR"; }, true},
        {"network in other case", [](auto& p) { p.localNetwork = "Eth0"; }, true},
        {"certificate folder in other case", [](auto& p) { p.certificate = "/VAR/lib/_VelmarTolvane/Certificates"; }, true},
        {"account prefix in other case", [](auto& p) { p.accountPrefix = "Chan"; }, false},
        {"account password in other case", [](auto& p) { p.accountPass = "PASS"; }, false},
        {"PBX address", [](auto& p) { p.pbxAddress = "other.example.org"; }, false},
        {"PBX port", [](auto& p) { p.pbxPort = "5090"; }, false},
        {"PBX port default flag", [](auto& p) { p.pbxPortIsDefault = true; }, false},
        {"codecs", [](auto& p) { p.codecs = "PCMU;"; }, false},
        {"first RTP port", [](auto& p) { p.rtpFirstPort = "30002"; }, false},
        {"last RTP port", [](auto& p) { p.rtpLastPort = "30102"; }, false},
        {"trace options", [](auto& p) { p.traceLog = "error"; }, false},
        {"network", [](auto& p) { p.localNetwork = "eth1"; }, false},
        {"certificate folder", [](auto& p) { p.certificate = "/tmp"; }, false},
        {"monitor port", [](auto& p) { p.monitorPort = 7001; }, false},
        {"service port", [](auto& p) { p.servicePort = 7002; }, false},
        {"master port", [](auto& p) { p.masterPort = 7003; }, false},
        {"after-boot delay", [](auto& p) { p.autoStartInitDelay = 46; }, false},
        {"login timeout", [](auto& p) { p.skypeLoginTimeout = 121; }, false},
        {"check interval", [](auto& p) { p.serverCheckInterval = 8; }, false},
        {"queue behaviour", [](auto& p) { p.skypeQueueBehavior = false; }, false},
        {"master channel", [](auto& p) { p.masterChannel = -1; }, false},
        {"clear passwords", [](auto& p) { p.clearPassDisplay = false; }, false},
        {"suggested channel data", [](auto& p) { p.autoChannelData = true; }, false},
        {"calls while configuring", [](auto& p) { p.allowCfgSkypeCalls = true; }, false},
        {"transport", [](auto& p) { p.sipTransport = 1; }, false},
        {"RTP mode", [](auto& p) { p.rtpMode = 2; }, false},
        {"registration time", [](auto& p) { p.registrationTime = 21; }, false},
        {"registration retry", [](auto& p) { p.registrationRetry = 16; }, false},
    };
    // The path is never read or written, because this test only compares values in memory.
    const CTolvaneCmnParams original = unusualSettings("/nowhere/VelmarTolvane.ini", "pass");
    for (const EqualsCase& c : cases) {
        SCOPED_TRACE(c.name);
        CTolvaneCmnParams edited;
        edited.init("/elsewhere/other.ini", "Other");
        edited.copyFrom(original);
        // edited has another file and section and is still equal right after copyFrom, so equals
        // ignores file and section.
        ASSERT_TRUE(edited.equals(original));
        c.change(edited);
        EXPECT_EQ(edited.equals(original), c.stillEqual);
        // Both directions are checked, so equals must give the same answer whichever side it is
        // called on.
        EXPECT_EQ(original.equals(edited), c.stillEqual);

        // copyFrom takes every setting back, but not the file or section.
        CTolvaneCmnParams restored;
        restored.init("/elsewhere/other.ini", "Other");
        restored.copyFrom(edited);
        expectSameSettings(restored, edited);
        // The file and section set by init survive copyFrom unchanged.
        EXPECT_EQ(restored.filePath(), "/elsewhere/other.ini");
        EXPECT_EQ(restored.sectionName(), "Other");
    }
}

} // namespace
