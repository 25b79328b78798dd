// The manager's save of the whole configuration: the keys in their order, the channels by list position, no
// stale channel section left, and one locked, atomic update that either lands whole or reports why not.
#include "channel/config/PassEncoder.h"
#include "monitor/service/manager/TolvaneMgr.h"
#include "monitor/service/channels/TolvaneObj.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "support/ForkedChild.h"
#include "support/LocalPorts.h"
#include "support/LogCapture.h"
#include "support/LogReader.h"
#include "support/TempFolder.h"
#include "support/monitor/ManagerRig.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using monitor::CTolvaneMgr;
using monitor::CTolvaneObj;
using vt_test::GatewayConfigWriter;
using vt_test::ManagerRig;

namespace {

// The file's text, with every stored secret replaced by "{plain text}" as it decodes.
std::string textWithSecretsDecoded(const std::string& bytes, const std::string& dataFolder)
{
    // The save writes UTF-16 little-endian text that opens with the byte-order mark FF FE. A
    // missing mark fails the test, but decoding still goes on from the third byte.
    EXPECT_TRUE(bytes.starts_with("\xFF\xFE"));
    // The two mark bytes are cut off before conversion, so the mark never shows up as a character
    // at the head of the first line.
    const std::string text = platform::utf16ToUtf8(platform::leBytesToUtf16(bytes.substr(2)));
    std::string result;
    size_t start = 0;
    // Lines are split on CRLF. The last piece, with no CRLF after it, runs to the end of the text.
    // Each line gets CRLF back in the result, so the comparison cannot tell whether the file
    // itself ended with CRLF.
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // Only these three keys hold encoded secrets. Each value is decoded with an encoder bound
        // to the data folder and rewritten as key={plain}, so the expected text can name the
        // secrets in clear.
        for (const char* key : {"AccountPass=", "AuthID=", "AuthPass="}) {
            if (!line.starts_with(key))
                continue;
            std::string plain;
            EXPECT_TRUE(CPassEncoder(dataFolder).decode(line.substr(std::strlen(key)), plain)) << line;
            line = key + ("{" + plain + "}");
        }
        result += line + "\r\n";
        // This skips the two separator characters. When end was set to text.size(), start moves
        // past the end and the loop stops.
        start = end + 2;
    }
    return result;
}

// The channel is bound to the rig's manager and the rig's process factory, with only the profile
// fields a channel section holds set. It is not added to the manager until the caller passes it to
// addChannel.
std::shared_ptr<CTolvaneObj> newChannel(ManagerRig& rig, int account, const std::string& user, const std::string& id,
                                        const std::string& pass, int port, const std::string& prefix)
{
    auto channel = std::make_shared<CTolvaneObj>(*rig.manager, rig.processes.factory());
    channel->account = account;
    channel->authUser = user;
    channel->authId = id;
    channel->authPass = pass;
    channel->localPort = port;
    channel->fromPrefix = prefix;
    return channel;
}

// A gateway of two channels, loaded in the window.
CTolvaneMgr& loadTwoChannels(ManagerRig& rig)
{
    // Sections 0 and 1 hold accounts 4 and 9 on local ports 6060 and 6062. A failed init is
    // reported but does not stop the calling test.
    rig.installSkype();
    GatewayConfigWriter config = ManagerRig::baseConfig();
    ManagerRig::writeChannel(config, 0, 4, "alice", 6060);
    ManagerRig::writeChannel(config, 1, 9, "bob", 6062);
    rig.writeConfig(config);
    CTolvaneMgr& manager = rig.make();
    EXPECT_TRUE(manager.init(false));
    return manager;
}

TEST(ConfigurationSave, ANewFileHoldsGeneralAndTheChannelsInTheirOrder)
{
    ManagerRig rig;
    CTolvaneMgr& manager = rig.make();
    ASSERT_TRUE(manager.init(false)); // no file yet: it is made with the signature
    // The expected TraceLog line holds these three options followed by "time", which the save
    // writes although it is not set here.
    logger()->setLogOptions("info warning error");
    vt_test::changeSettings(manager, [&](CTolvaneCmnParams& s) {
        s.pbxAddress = "pbx.example.org";
        s.accountPrefix = "chan";
        s.accountPass = "Account-Pass";
    });
    // Positions, not account numbers, name the sections.
    ASSERT_TRUE(manager.addChannel(newChannel(rig, 3, "alice", "1003", "alice-pass", 6060, "9")));
    // Account 1 goes in second, so it lands in Channel01 after account 3: list order, not account
    // number, picks the section.
    ASSERT_TRUE(manager.addChannel(newChannel(rig, 1, "bob", "1001", "bob-pass", 6062, "")));
    ASSERT_TRUE(manager.saveConfiguration());

    // General's keys come in a fixed order with secrets shown decoded, then each channel's six
    // keys, with a blank line between sections. Codecs and the certificate folder are taken from
    // the manager, as they depend on the setup.
    const std::string expected = "[General]\r\n"
                                 "Signature=Velmar Tolvane\u2122\r\n"
                                 "LocalNetwork=localhost\r\n"
                                 "PBXAddress=pbx.example.org\r\n"
                                 "Codecs=" + manager.settings().codecs + "\r\n"
                                 "RTPFirstPort=22500\r\n"
                                 "RTPLastPort=23000\r\n"
                                 "PBXPort=-1\r\n"
                                 "RegistrationTime=10\r\n"
                                 "RegistrationRetry=10\r\n"
                                 "MonitorPort=5544\r\n"
                                 "ServicePort=5545\r\n"
                                 "MasterPort=5546\r\n"
                                 "MasterChannel=-1\r\n"
                                 "ClearPassDisplay=0\r\n"
                                 "AutoChannelData=1\r\n"
                                 "AllowCfgSkypeCalls=1\r\n"
                                 "SIPTransport=0\r\n"
                                 "RTPMode=0\r\n"
                                 "AutoStartInitDelay=30\r\n"
                                 "SkypeLoginTimeout=90\r\n"
                                 "ServerCheckInterval=2\r\n"
                                 "SkypeQueueBehavior=0\r\n"
                                 "AccountPrefix=chan\r\n"
                                 "Certificate=" + manager.certificatesFolder() + "\r\n"
                                 "AccountPass={Account-Pass}\r\n"
                                 "TraceLog=info warning error time\r\n"
                                 "\r\n"
                                 "[Channel00]\r\n"
                                 "Account=3\r\n"
                                 "AuthUser=alice\r\n"
                                 "AuthID={1003}\r\n"
                                 "AuthPass={alice-pass}\r\n"
                                 "LocalPort=6060\r\n"
                                 "FromPrefix=9\r\n"
                                 "\r\n"
                                 "[Channel01]\r\n"
                                 "Account=1\r\n"
                                 "AuthUser=bob\r\n"
                                 "AuthID={1001}\r\n"
                                 "AuthPass={bob-pass}\r\n"
                                 "LocalPort=6062\r\n"
                                 "FromPrefix=\r\n";
    EXPECT_EQ(textWithSecretsDecoded(vt_test::readFileBytes(rig.configFile().string()), manager.dataFolder()),
              expected);
    // Only the two channel sections just written are counted.
    EXPECT_EQ(manager.sectionCount(), 2);
}

TEST(ConfigurationSave, TheSavedFileLoadsBackTheSame)
{
    ManagerRig rig;
    CTolvaneMgr& manager = loadTwoChannels(rig);
    ASSERT_EQ(manager.channels().size(), 2u);
    vt_test::changeSettings(manager, [&](CTolvaneCmnParams& s) {
        s.masterChannel = 9;
        s.pbxPort = "5070";
        s.pbxPortIsDefault = false;
    });
    ASSERT_TRUE(manager.saveConfiguration());

    CTolvaneCmnParams reread;
    reread.init(rig.configFile().string(), CTolvaneCmnParams::kSectionName);
    ASSERT_TRUE(reread.load());
    // The certificate value is taken from the manager before comparing, so equals judges every
    // other general setting whatever the certificate reads back as.
    reread.certificate = manager.settings().certificate;
    EXPECT_TRUE(reread.equals(manager.settings()));
    EXPECT_EQ(reread.masterChannel, 9);
    EXPECT_EQ(reread.pbxPort, "5070");
    // The channel values are copied into plain profile records, so the comparison does not rest on
    // the first manager's channel objects once make() builds a second manager.
    std::vector<CTolvaneProfileParams> before;
    for (const auto& channel : manager.channels())
        before.emplace_back().copyValues(*channel);
    // The second manager reads the file just saved. Its channels must come back in the same order
    // with the same six fields.
    CTolvaneMgr& again = rig.make();
    ASSERT_TRUE(again.init(false));
    const auto after = again.channels();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(after[i]->account, before[i].account);
        EXPECT_EQ(after[i]->authUser, before[i].authUser);
        EXPECT_EQ(after[i]->authId, before[i].authId);
        EXPECT_EQ(after[i]->authPass, before[i].authPass);
        EXPECT_EQ(after[i]->localPort, before[i].localPort);
        EXPECT_EQ(after[i]->fromPrefix, before[i].fromPrefix);
    }
}

struct ShrinkCase {
    const char* name;
    // For example, {1, 1, 2} loads two channels, accounts 1 and 2.
    std::vector<int> accounts;   // the sections' accounts, in file order; a repeat is dropped at load
    // For example, {0, 1, 2, 7} leaves a gap after section 2, so the load stops there and never
    // reads Channel07.
    std::vector<int> sectionsAt; // where the sections stand (default: 0, 1, 2, ...)
    // Channels are removed from the back until this many remain.
    int keep;                    // channels left in the list
    std::vector<std::string> gone;
};

TEST(ConfigurationSave, NoChannelSectionIsLeftPastTheList)
{
    // Trace of the second case: six sections Channel00 to Channel05, the repeated account 1
    // dropped, five channels loaded. Keeping three means Channel03, Channel04 and Channel05 must
    // all be gone, including the sixth section that no loaded channel came from.
    const std::vector<ShrinkCase> cases = {
        {"five channels cut to three", {1, 2, 3, 4, 5}, {}, 3, {"Channel03", "Channel04"}},
        {"after a dropped duplicate", {1, 1, 2, 3, 4, 5}, {}, 3, {"Channel03", "Channel04", "Channel05"}},
        {"a section past a gap, which the load never reached", {1, 2, 3, 4}, {0, 1, 2, 7}, 3, {"Channel07"}},
    };
    for (const ShrinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        ManagerRig rig;
        rig.installSkype();
        GatewayConfigWriter config = ManagerRig::baseConfig();
        for (size_t i = 0; i < c.accounts.size(); ++i) {
            const int at = c.sectionsAt.empty() ? static_cast<int>(i) : c.sectionsAt[i];
            // Ports step by two, 6060, 6062, 6064 and so on, so no two channels share one.
            ManagerRig::writeChannel(config, at, c.accounts[i], "user" + std::to_string(i), 6060 + 2 * static_cast<int>(i));
        }
        // Not a channel section, as "Channel%02d" never writes it.
        config.section("Channel007").set("Note", "kept");
        rig.writeConfig(config);
        CTolvaneMgr& manager = rig.make();
        ASSERT_TRUE(manager.init(false));
        while (static_cast<int>(manager.channels().size()) > c.keep)
            ASSERT_TRUE(manager.removeChannel(manager.channels().back().get()));
        ASSERT_TRUE(manager.saveConfiguration());

        platform::IniFile file;
        ASSERT_TRUE(file.load(rig.configFile().string()));
        // The kept channels must stand at positions 0 to keep-1, named with two digits.
        for (int i = 0; i < c.keep; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "Channel%02d", i);
            EXPECT_TRUE(file.hasSection(name)) << name;
        }
        for (const std::string& name : c.gone)
            EXPECT_FALSE(file.hasSection(name)) << name;
        // Channel007 survives because it is not of the two-digit Channel%02d form, and no channel
        // position gave it that name.
        EXPECT_EQ(file.readString("Channel007", "Note"), "kept");
        EXPECT_EQ(manager.sectionCount(), c.keep);
    }
}

TEST(ConfigurationSave, AFailedSaveLeavesTheFileAndSaysWhyWithoutTheValue)
{
    ManagerRig rig;
    rig.installSkype();
    GatewayConfigWriter config = ManagerRig::baseConfig();
    ManagerRig::writeChannel(config, 0, 4, "alice", 6060);
    rig.writeConfig(config);
    CTolvaneMgr& manager = rig.make();
    ASSERT_TRUE(manager.init(false));
    const std::string before = vt_test::readFileBytes(rig.configFile().string());
    // A 600-character password cannot be stored encoded, so this save must fail.
    const std::string tooLong(600, 's');
    // The general change must not land either: one failing value leaves the whole file byte for
    // byte as it was.
    vt_test::changeSettings(manager, [&](CTolvaneCmnParams& s) { s.pbxAddress = "changed.example.org"; });
    manager.channels()[0]->authPass = tooLong;

    vt_test::LogCapture log;
    EXPECT_FALSE(manager.saveConfiguration());
    EXPECT_EQ(vt_test::readFileBytes(rig.configFile().string()), before);
    EXPECT_TRUE(testsupport::hasLine(log.messages("Error"),
                                     "Failed to save configuration to " + rig.configFile().string() +
                                         ": Cannot store [AuthPass] of section [Channel00] encoded"));
    // The error names the key and the section but never the value itself.
    EXPECT_EQ(log.text().find(tooLong), std::string::npos);
}

TEST(ConfigurationSave, TheServiceNeverWrites)
{
    ManagerRig rig;
    rig.installSkype();
    rig.writeConfig(ManagerRig::baseConfig());
    // Made with false and initialised with true, the manager must refuse to save and leave the
    // file untouched.
    CTolvaneMgr& manager = rig.make(false);
    ASSERT_TRUE(manager.init(true));
    const std::string before = vt_test::readFileBytes(rig.configFile().string());
    vt_test::changeSettings(manager, [&](CTolvaneCmnParams& s) { s.pbxAddress = "changed.example.org"; });
    EXPECT_FALSE(manager.saveConfiguration());
    EXPECT_EQ(vt_test::readFileBytes(rig.configFile().string()), before);
}

TEST(ConfigurationSave, ASaveThatWaitsForAnotherWritersLockKeepsWhatThatWriterSaved)
{
    ManagerRig rig;
    rig.installSkype();
    rig.writeConfig(ManagerRig::baseConfig());
    CTolvaneMgr& manager = rig.make();
    ASSERT_TRUE(manager.init(false));
    // The other writer is a forked copy of this process: no thread of the manager may hold a lock meanwhile.
    manager.shutdown();
    ASSERT_TRUE(testsupport::OnlyCallingThreadLeft());
    const std::string path = rig.configFile().string();
    vt_test::changeSettings(manager, [&](CTolvaneCmnParams& s) { s.pbxAddress = "mine.example.org"; });

    // Another process holds the writers' lock while it changes the file, and the save starts meanwhile.
    ForkedChild other([&](const ForkedChild::Output& out) {
        // The child holds the update's lock for 300 ms while it adds Extra/WrittenMeanwhile.
        // "locked" is printed from inside the update, so the parent starts its save only while the
        // lock is held.
        const bool written = platform::IniFile::update(path, [&](platform::IniFile& file, std::string&) {
            out.line("locked");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return file.writeString("Extra", "WrittenMeanwhile", "yes");
        });
        return written ? 0 : 1;
    });
    ASSERT_EQ(other.readLine(), "locked");
    // The save waits for the child's lock. Both values in the file afterwards show it worked on
    // the file as it stood once the lock was its own.
    EXPECT_TRUE(manager.saveConfiguration());
    EXPECT_EQ(other.wait(), 0);

    platform::IniFile file;
    ASSERT_TRUE(file.load(path));
    EXPECT_EQ(file.readString("Extra", "WrittenMeanwhile"), "yes");
    EXPECT_EQ(file.readString("General", "PBXAddress"), "mine.example.org");
}

TEST(ConfigurationSave, AWriterKilledMidSaveLeavesTheOldOrTheNewFile)
{
    ManagerRig rig;
    CTolvaneMgr& manager = loadTwoChannels(rig);
    ASSERT_EQ(manager.channels().size(), 2u);
    // The writers are forked copies of this process, and a fork copies only the calling thread: a lock that
    // another thread (a checker's) held at that moment, the allocator's among them, would stay held in the
    // copy and stop its save. Saving needs none of the manager's threads.
    manager.shutdown();
    ASSERT_TRUE(testsupport::OnlyCallingThreadLeft());
    vt_test::changeSettings(manager, [&](CTolvaneCmnParams& s) { s.accountPass = "Account-Pass"; });
    const std::string path = rig.configFile().string();

    // Each round the kill comes 0.5 ms later than in the round before: at once in round 0, after
    // 9.5 ms in round 19.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ForkedChild writer([&](const ForkedChild::Output& out) {
            // The child saves without end, alternating two addresses. "saving" comes only after
            // the first save has completed, so the file already holds one of the two addresses
            // before any kill.
            for (int i = 0;; ++i) {
                vt_test::changeSettings(manager, [&](CTolvaneCmnParams& s) {
                    s.pbxAddress = i % 2 ? "odd.example.org" : "even.example.org";
                });
                if (!manager.saveConfiguration())
                    return 1;
                if (i == 0)
                    out.line("saving");
            }
        });
        ASSERT_EQ(writer.readLine(), "saving");
        std::this_thread::sleep_for(std::chrono::microseconds(500 * round));
        kill(writer.pid(), SIGKILL);
        // wait reports a child killed by a signal as 128 plus the signal number, here 137.
        ASSERT_EQ(writer.wait(), 128 + SIGKILL);

        CTolvaneCmnParams general;
        general.init(path, CTolvaneCmnParams::kSectionName);
        ASSERT_TRUE(general.load());
        // Either address passes. A file that fails to load, or any other address, fails the round.
        EXPECT_TRUE(general.pbxAddress == "odd.example.org" || general.pbxAddress == "even.example.org")
            << general.pbxAddress;
        // The account password, set once before forking, must survive every interrupted save.
        EXPECT_EQ(general.accountPass, "Account-Pass");
        const platform::IniFile file = platform::IniFile::fromBytes(vt_test::readFileBytes(path));
        // There are 26 keys in General, Signature through TraceLog as in the expected text above.
        // This count, with the six per channel below, shows no section was left cut short.
        EXPECT_EQ(file.keyNames("General").size(), 26u);
        for (const char* section : {"Channel00", "Channel01"})
            EXPECT_EQ(file.keyNames(section).size(), 6u) << section;
    }
}

} // namespace
