// The provisioning import against a loaded configuration of three channels, with the channels' processes
// faked: which files are refused and with which lines and boxes, and what an accepted one changes and saves.
// The accounts a new channel needs are made for real in provisioning_import_accounts_peer_test.cpp.
#include "monitor/service/manager/TolvaneMgr.h"
#include "monitor/service/channels/TolvaneObj.h"
#include "platform/IniFile.h"
#include "platform/PrivateProfile.h"
#include "support/LogCapture.h"
#include "support/LogReader.h"
#include "support/TempFolder.h"
#include "support/monitor/ManagerRig.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

using monitor::CTolvaneMgr;
using monitor::CTolvaneObj;
using monitor::IMessageBoxes;
using vt_test::GatewayConfigWriter;
using vt_test::ManagerRig;

namespace {

// Box text for a file refused before any channel is read: the configuration's own signature, or a
// bad PBX address or port.
constexpr const char* kNotImportFile = "Not a valid provisioning import file!";
// Box text for a file whose General keys pass but whose first channel fails, so no channel is
// imported; the log then starts with "Importing succeeded" before the channel's error.
constexpr const char* kNoPorts =
    "There are no Skype\u2122 ports defined by provisioning import file!\r\nActual configuration remain unchanged.";

// Records the PBX checker's stop and start, with the PBX it would start on and the one the file holds then.
class ImportRecordingManager : public CTolvaneMgr {
public:
    using CTolvaneMgr::CTolvaneMgr;
    // One entry per stop and start, in call order; tests compare the whole list, so an extra or
    // missing restart shows up.
    std::vector<std::string> checker;

protected:
    // Records the call instead of stopping a real checker thread.
    void stopPbxChecker() override { checker.push_back("stop"); }
    void startPbxChecker() override
    {
        // Joins the PBX held in memory with the PBXAddress read back from the configuration file
        // at that moment, so a test can tell whether the save happened before the restart.
        checker.push_back("start " + settings().pbxAddress + ":" + settings().pbxPort + " saved " +
                          platform::iniReadString(configFilePath(), "General", "PBXAddress"));
    }
};

// One key of an import file; a list's order decides the order of sections and of keys within each
// section when written.
struct ImportKey {
    std::string section;
    std::string key;
    std::string value;
};
using ImportKeys = std::vector<ImportKey>;

// Two channels, with secrets that appear nowhere else.
ImportKeys twoChannels()
{
    // Channel01 has no FromPrefix, so its imported prefix is expected to be empty; the four AuthID
    // and AuthPass values are searched for in the log later.
    return {
        {"General", "PBXAddress", "new.example.org"},
        {"General", "PBXPort", "5080"},
        {"Channel00", "AuthUser", "201"},
        {"Channel00", "AuthID", "id-zero-Kq7"},
        {"Channel00", "AuthPass", "pass-zero-Zr4"},
        {"Channel00", "FromPrefix", "0"},
        {"Channel00", "LocalPort", "7000"},
        {"Channel01", "AuthUser", "202"},
        {"Channel01", "AuthID", "id-one-Wm2"},
        {"Channel01", "AuthPass", "pass-one-Hx9"},
        {"Channel01", "LocalPort", "7002"},
        // Read by nobody: the import assigns the accounts itself.
        {"Channel01", "Account", "42"},
    };
}

// The keys with one key set (added when missing) or, with no value, removed.
ImportKeys changed(ImportKeys keys, const std::string& section, const std::string& key,
                   std::optional<std::string> value)
{
    // Every existing entry for the section and key is dropped first, so a changed key never
    // appears twice; a new value is appended at the end, e.g. changed(good, "General", "PBXPort",
    // "0") removes "5080" and adds "0" as General's last key.
    std::erase_if(keys, [&](const ImportKey& k) { return k.section == section && k.key == key; });
    // std::nullopt leaves the key removed, while an empty string still writes the key with an
    // empty value, as the AuthID case uses.
    if (value)
        keys.push_back({section, key, *value});
    return keys;
}

// Builds the import file with sections in the order each first appears in the list, so keys
// appended by changed() still land in their own section rather than in a repeated one.
GatewayConfigWriter importFile(const ImportKeys& keys)
{
    GatewayConfigWriter writer;
    std::vector<std::string> sections;
    for (const ImportKey& k : keys) {
        // Collects each section name once; keys {General, Channel00, General} give the sections
        // General then Channel00.
        if (std::find(sections.begin(), sections.end(), k.section) == sections.end())
            sections.push_back(k.section);
    }
    for (const std::string& section : sections) {
        writer.section(section);
        // Rescans the whole list for each section, keeping the keys' relative order within it.
        for (const ImportKey& k : keys) {
            if (k.section == section)
                writer.set(k.key, k.value);
        }
    }
    return writer;
}

// A gateway of three channels (accounts 3, 5 and 7) whose master is 5, loaded in the window.
class ProvisioningImport : public ::testing::Test {
protected:
    // Three channels on local ports 6060, 6062 and 6064 with accounts 3, 5 and 7; the window-side
    // init(false) must succeed before any import is tried.
    void SetUp() override
    {
        rig.installSkype();
        GatewayConfigWriter config = ManagerRig::baseConfig();
        // The old PBX address differs from the file's "new.example.org", so tests can see whether
        // it was replaced.
        config.set("MasterChannel", 5).set("PBXAddress", "old.example.org");
        ManagerRig::writeChannel(config, 0, 3, "user3", 6060);
        ManagerRig::writeChannel(config, 1, 5, "user5", 6062);
        ManagerRig::writeChannel(config, 2, 7, "user7", 6064);
        rig.writeConfig(config);
        ASSERT_TRUE(manager.init(false));
        // Every case writes its import file to this one path, overwriting the last.
        importPath = folder.file("import.ini");
    }

    // The channels' accounts in list order, used to see which accounts an import kept, dropped or
    // reused.
    std::vector<int> accounts() const
    {
        std::vector<int> result;
        for (const auto& channel : manager.channels())
            result.push_back(channel->account);
        return result;
    }

    // Declared before manager: members initialise in declaration order, so the rig exists when
    // manager is taken from it.
    ManagerRig rig;
    ImportRecordingManager& manager = rig.make<ImportRecordingManager>();
    vt_test::TempFolder folder;
    std::string importPath;
    // Its address is passed as the owner, and each box must report that same address.
    int owner = 0; // stands for the window
};

// One refused file: the keys written, the one box expected, and the log lines expected.
struct RefusedCase {
    const char* name;
    ImportKeys keys;
    const char* box;
    std::vector<std::string> errors;
};

TEST_F(ProvisioningImport, ARefusedFileChangesNothing)
{
    const ImportKeys good = twoChannels();
    const std::vector<RefusedCase> cases = {
        {"the configuration's own signature", changed(good, "General", "Signature", "VELMAR TOLVANE\u2122"),
         kNotImportFile, {"Importing cancelled, it's not an import file but a configuration one"}},
        {"no PBX address", changed(good, "General", "PBXAddress", std::nullopt), kNotImportFile,
         {"Importing cancelled, PBX address is empty"}},
        {"a blank PBX address", changed(good, "General", "PBXAddress", "   "), kNotImportFile,
         {"Importing cancelled, PBX address is empty"}},
        {"a PBX address with a blank", changed(good, "General", "PBXAddress", "pbx example.org"), kNotImportFile,
         {"Importing cancelled, invalid PBX address"}},
        {"a PBX address with a tab", changed(good, "General", "PBXAddress", "pbx\texample.org"), kNotImportFile,
         {"Importing cancelled, invalid PBX address"}},
        {"a PBX address with a control character", changed(good, "General", "PBXAddress", "pbx\x01.org"),
         kNotImportFile, {"Importing cancelled, invalid PBX address"}},
        {"a PBX address with a no-break space", changed(good, "General", "PBXAddress", "pbx\u00a0.org"),
         kNotImportFile, {"Importing cancelled, invalid PBX address"}},
        {"a PBX address with a user part", changed(good, "General", "PBXAddress", "evil@pbx.org"), kNotImportFile,
         {"Importing cancelled, invalid PBX address"}},
        {"a PBX address with URI parameters", changed(good, "General", "PBXAddress", "pbx.org;transport=tcp"),
         kNotImportFile, {"Importing cancelled, invalid PBX address"}},
        {"a PBX address that ends a header", changed(good, "General", "PBXAddress", "pbx.org>,<sip:x"),
         kNotImportFile, {"Importing cancelled, invalid PBX address"}},
        {"a PBX address with a quote", changed(good, "General", "PBXAddress", "pbx\"org"), kNotImportFile,
         {"Importing cancelled, invalid PBX address"}},
        {"no PBX port", changed(good, "General", "PBXPort", std::nullopt), kNotImportFile,
         {"Importing cancelled, invalid PBX port decoded 0"}},
        {"PBX port 0", changed(good, "General", "PBXPort", "0"), kNotImportFile,
         {"Importing cancelled, invalid PBX port decoded 0"}},
        {"a PBX port without digits", changed(good, "General", "PBXPort", "sip"), kNotImportFile,
         {"Importing cancelled, invalid PBX port decoded 0"}},
        {"a PBX port with text after its digits", changed(good, "General", "PBXPort", "5060x"), kNotImportFile,
         {"Importing cancelled, invalid PBX port specified"}},
        {"a PBX port above 65535", changed(good, "General", "PBXPort", "70000"), kNotImportFile,
         {"Importing cancelled, invalid PBX port specified"}},
        {"a negative PBX port other than -1", changed(good, "General", "PBXPort", "-2"), kNotImportFile,
         {"Importing cancelled, invalid PBX port specified"}},
        {"-1 with text after it", changed(good, "General", "PBXPort", "-1x"), kNotImportFile,
         {"Importing cancelled, invalid PBX port specified"}},
        {"no channel section", changed(changed(changed(changed(changed(good, "Channel00", "AuthUser", std::nullopt),
                                                                "Channel00", "AuthID", std::nullopt),
                                                        "Channel00", "AuthPass", std::nullopt),
                                                "Channel00", "LocalPort", std::nullopt),
                                        "Channel00", "FromPrefix", std::nullopt),
         kNoPorts, {"Importing succeeded", "Failed to import channel [Channel00], auth.user not specified"}},
        {"the first channel without AuthID", changed(good, "Channel00", "AuthID", ""), kNoPorts,
         {"Failed to import channel [Channel00], auth.ID not specified"}},
        {"the first channel without AuthPass", changed(good, "Channel00", "AuthPass", std::nullopt), kNoPorts,
         {"Failed to import channel [Channel00], auth.pass not specified"}},
        {"the first channel on port 1023", changed(good, "Channel00", "LocalPort", "1023"), kNoPorts,
         {"Failed to import channel [Channel00], invalid port [1023] specified"}},
        {"the first channel on port 65536", changed(good, "Channel00", "LocalPort", "65536"), kNoPorts,
         {"Failed to import channel [Channel00], invalid port [65536] specified"}},
        {"the first channel without a port", changed(good, "Channel00", "LocalPort", std::nullopt), kNoPorts,
         {"Failed to import channel [Channel00], invalid port [0] specified"}},
    };
    // Bytes of the configuration before any case; every refusal must leave the file identical to
    // them, not merely equivalent.
    const std::string before = vt_test::readFileBytes(rig.configFile().string());
    for (const RefusedCase& c : cases) {
        // Names the failing case in any assertion message from this iteration.
        SCOPED_TRACE(c.name);
        importFile(c.keys).write(importPath);
        // Clears boxes from the previous case, so exactly one box is counted per import.
        rig.boxes.shown.clear();
        // A fresh capture per iteration, so the lines compared are this import's alone.
        vt_test::LogCapture log;
        EXPECT_FALSE(manager.importProvisioning(&owner, importPath));
        ASSERT_EQ(rig.boxes.shown.size(), 1u);
        EXPECT_EQ(rig.boxes.shown[0].text, c.box);
        EXPECT_EQ(rig.boxes.shown[0].owner, &owner);
        EXPECT_EQ(rig.boxes.shown[0].icon, IMessageBoxes::Icon::error);
        EXPECT_EQ(rig.boxes.shown[0].caption, "Velmar Tolvane\u2122");
        // The refusal's own lines, in order, and nothing that changes the gateway after them.
        std::vector<std::string> lines;
        for (const auto& record : log.records())
            lines.push_back(record.message);
        // For a no-ports case listing one error, the expected log is "Importing succeeded" then
        // that error, e.g. the AuthPass case expects {"Importing succeeded", "Failed to import
        // channel [Channel00], auth.pass not specified"}; the no-section case already lists both
        // lines. The pointer comparison holds because both sides refer to the same constant.
        EXPECT_EQ(lines, c.box == kNoPorts && c.errors.size() == 1
                             ? (std::vector<std::string>{"Importing succeeded", c.errors[0]})
                             : c.errors);
        EXPECT_EQ(vt_test::readFileBytes(rig.configFile().string()), before);
        // The three accounts, the old PBX and master 5 stay in memory too, and the checker was
        // never stopped.
        EXPECT_EQ(accounts(), (std::vector<int>{3, 5, 7}));
        EXPECT_EQ(manager.settings().pbxAddress, "old.example.org");
        EXPECT_EQ(manager.settings().masterChannel, 5);
        EXPECT_TRUE(manager.checker.empty());
    }
}

// One accepted file: check() inspects the manager and the configuration reloaded from disk, and
// errors are the exact Error-level lines expected.
struct AcceptedCase {
    const char* name;
    ImportKeys keys;
    bool utf8; // written without byte-order mark
    std::function<void(const CTolvaneMgr&, const platform::IniFile& saved)> check;
    std::vector<std::string> errors;
};

// The line of the section that ends the list of two channels.
const std::vector<std::string> kEndAtThird = {"Failed to import channel [Channel02], auth.user not specified"};

// Each case imports a file derived from twoChannels() that must succeed without any box.
TEST_F(ProvisioningImport, AnAcceptedFileTakesItsValuesAsRead)
{
    const ImportKeys good = twoChannels();
    const std::vector<AcceptedCase> cases = {
        {"PBX port -1 is the default port", changed(good, "General", "PBXPort", "-1"), false,
         [](const CTolvaneMgr& m, const platform::IniFile& saved) {
             // A port of -1 reads as 5060 flagged as default in memory, while the saved file keeps
             // -1 itself.
             EXPECT_EQ(m.settings().pbxPort, "5060");
             EXPECT_TRUE(m.settings().pbxPortIsDefault);
             EXPECT_EQ(saved.readString("General", "PBXPort"), "-1");
         },
         kEndAtThird},
        {"a PBX port of its own", good, false,
         [](const CTolvaneMgr& m, const platform::IniFile& saved) {
             EXPECT_EQ(m.settings().pbxPort, "5080");
             EXPECT_FALSE(m.settings().pbxPortIsDefault);
             EXPECT_EQ(saved.readString("General", "PBXPort"), "5080");
         },
         kEndAtThird},
        {"local ports 1024 and 65535 are the ends of the range",
         changed(changed(good, "Channel00", "LocalPort", "1024"), "Channel01", "LocalPort", "65535"), false,
         [](const CTolvaneMgr& m, const platform::IniFile&) {
             ASSERT_EQ(m.channels().size(), 2u);
             EXPECT_EQ(m.channels()[0]->localPort, 1024);
             EXPECT_EQ(m.channels()[1]->localPort, 65535);
         },
         kEndAtThird},
        {"values lose their blanks; a UTF-8 file reads as UTF-16",
         changed(changed(good, "General", "PBXAddress", "  pbx.example.org  "), "Channel00", "FromPrefix",
                 " \u2122+44 "),
         true,
         [](const CTolvaneMgr& m, const platform::IniFile&) {
             // Blanks around the address and the prefix are trimmed; the prefix's non-ASCII
             // character must survive the UTF-8 file.
             EXPECT_EQ(m.settings().pbxAddress, "pbx.example.org");
             EXPECT_EQ(m.channels()[0]->fromPrefix, "\u2122+44");
         },
         kEndAtThird},
        {"a gap ends the list: Channel00 and Channel02 import one channel",
         [&] {
             // Renames Channel01 to Channel02, leaving Channel00 and Channel02; the import stops
             // at the missing Channel01, so only one channel comes in and the error names
             // Channel01.
             ImportKeys keys;
             for (ImportKey k : good) {
                 if (k.section == "Channel01")
                     k.section = "Channel02";
                 keys.push_back(k);
             }
             return keys;
         }(),
         false,
         [](const CTolvaneMgr& m, const platform::IniFile& saved) {
             ASSERT_EQ(m.channels().size(), 1u);
             EXPECT_EQ(m.channels()[0]->authUser, "201");
             EXPECT_FALSE(saved.hasSection("Channel01"));
             EXPECT_FALSE(saved.hasSection("Channel02"));
         },
         {"Failed to import channel [Channel01], auth.user not specified"}},
    };
    // Snapshot of the three-channel configuration, restored before every case.
    const std::string configBefore = vt_test::readFileBytes(rig.configFile().string());
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same three channels.
        vt_test::writeFileBytes(rig.configFile().string(), configBefore);
        // The previous case changed the channels in memory, so the manager is loaded again from
        // the restored file.
        ASSERT_TRUE(manager.init(false));
        const GatewayConfigWriter file = importFile(c.keys);
        // The UTF-8 case writes the writer's text bytes directly instead of using write().
        if (c.utf8)
            vt_test::writeFileBytes(importPath, file.text());
        else
            file.write(importPath);
        vt_test::LogCapture log;
        ASSERT_TRUE(manager.importProvisioning(&owner, importPath));
        EXPECT_TRUE(rig.boxes.shown.empty());
        // Only Error-level lines are compared; other levels may vary between cases.
        std::vector<std::string> errors = log.messages("Error");
        EXPECT_EQ(errors, c.errors);
        platform::IniFile saved;
        ASSERT_TRUE(saved.load(rig.configFile().string()));
        c.check(manager, saved);
        // The secrets stood in the file in plain text; they reach no log line.
        for (const char* secret : {"id-zero-Kq7", "pass-zero-Zr4", "id-one-Wm2", "pass-one-Hx9"})
            EXPECT_EQ(log.text().find(secret), std::string::npos) << secret;
        // The checker list is not compared here; it is emptied so each case starts with none
        // recorded.
        manager.checker.clear();
    }
}

// Imports two channels over the three from SetUp.
TEST_F(ProvisioningImport, TwoChannelsIntoThreeKeepTheFirstTwoAccountsAndDropTheThird)
{
    importFile(twoChannels()).write(importPath);
    vt_test::LogCapture log;
    ASSERT_TRUE(manager.importProvisioning(&owner, importPath));

    // The first two channels keep accounts 3 and 5 in order, and account 7's channel is removed.
    ASSERT_EQ(accounts(), (std::vector<int>{3, 5}));
    const auto list = manager.channels();
    EXPECT_EQ(list[0]->authUser, "201");
    EXPECT_EQ(list[0]->authId, "id-zero-Kq7");
    EXPECT_EQ(list[0]->authPass, "pass-zero-Zr4");
    EXPECT_EQ(list[0]->localPort, 7000);
    EXPECT_EQ(list[0]->fromPrefix, "0");
    EXPECT_EQ(list[1]->authUser, "202");
    EXPECT_EQ(list[1]->fromPrefix, "");
    // The master, 5 before, is cleared to -1 even though account 5 remains.
    EXPECT_EQ(manager.settings().masterChannel, -1);
    EXPECT_EQ(manager.settings().pbxAddress, "new.example.org");
    // 7004 is two past the highest imported LocalPort, 7002.
    EXPECT_EQ(manager.nextLocalPort(), 7004);
    EXPECT_EQ(manager.nextAuthId(), 10000);
    // The third channel's programs were ended, and the channels kept their logons: nobody logged on again.
    const auto journal = rig.journal.steps();
    EXPECT_NE(std::find(journal.begin(), journal.end(), "force 7"), journal.end());
    // Three logons in all, one per channel loaded in SetUp; the import adds none.
    EXPECT_EQ(std::count_if(journal.begin(), journal.end(), [](const auto& e) { return e.starts_with("logon"); }), 3);
    // One stop and one start, and at the start the file already held the new address, so the save
    // came before the restart.
    EXPECT_EQ(manager.checker, (std::vector<std::string>{"stop", "start new.example.org:5080 saved new.example.org"}));

    // The file says the same, secrets encoded, and no third section.
    CTolvaneMgr& reloaded = rig.make();
    ASSERT_TRUE(reloaded.init(false));
    EXPECT_EQ(reloaded.settings().pbxAddress, "new.example.org");
    EXPECT_EQ(reloaded.settings().masterChannel, -1);
    ASSERT_EQ(reloaded.channels().size(), 2u);
    EXPECT_EQ(reloaded.channels()[1]->authPass, "pass-one-Hx9");
    // The saved file holds two channel sections, none for the dropped third.
    EXPECT_EQ(reloaded.sectionCount(), 2);
    const std::string saved = vt_test::readFileBytes(rig.configFile().string());
    // Without its first two bytes, the UTF-16 form of the password is absent from the saved bytes,
    // so the secret is not stored as written.
    EXPECT_EQ(saved.find(vt_test::utf16FileBytes("pass-one-Hx9").substr(2)), std::string::npos);
}

TEST_F(ProvisioningImport, AChannelWithoutAnAccountIsSkippedAndTheOthersImported)
{
    // No account prefix is configured: no account can be made for a fourth channel.
    ImportKeys keys = twoChannels();
    // section[8] is the channel's last digit, giving AuthUser "22" for Channel02 and "23" for
    // Channel03.
    for (const char* section : {"Channel02", "Channel03"}) {
        keys.push_back({section, "AuthUser", std::string("2") + section[8]});
        keys.push_back({section, "AuthID", "id"});
        keys.push_back({section, "AuthPass", "pass"});
        keys.push_back({section, "LocalPort", "7010"});
    }
    importFile(keys).write(importPath);
    vt_test::LogCapture log;
    ASSERT_TRUE(manager.importProvisioning(&owner, importPath));
    // Account 7 is reused by the third channel; the fourth gets no account and is left out, so
    // three channels remain.
    EXPECT_EQ(accounts(), (std::vector<int>{3, 5, 7}));
    // The third channel now holds Channel02's values.
    EXPECT_EQ(manager.channels()[2]->authUser, "22");
    EXPECT_TRUE(testsupport::hasLine(log.messages("Error"),
                                     "Cannot create account, [AccountPrefix] or [AccountPass] is not set or not valid"));
}

// A failed save must leave the file unchanged and make the import report failure.
TEST_F(ProvisioningImport, AFailedSaveFailsTheImport)
{
    // A secret too long to be stored: the save writes nothing, and the import must not claim success.
    importFile(changed(twoChannels(), "Channel01", "AuthPass", std::string(600, 'p'))).write(importPath);
    const std::string before = vt_test::readFileBytes(rig.configFile().string());
    vt_test::LogCapture log;
    EXPECT_FALSE(manager.importProvisioning(&owner, importPath));
    EXPECT_EQ(vt_test::readFileBytes(rig.configFile().string()), before);
    // The checker runs again all the same, on the PBX now in memory.
    EXPECT_EQ(manager.checker, (std::vector<std::string>{"stop", "start new.example.org:5080 saved old.example.org"}));
}

// A manager made with false and initialised with true, as the service, refuses the import even
// with no owner, writing nothing and keeping its three channels.
TEST_F(ProvisioningImport, TheServiceNeverImports)
{
    CTolvaneMgr& service = rig.make(false);
    ASSERT_TRUE(service.init(true));
    importFile(twoChannels()).write(importPath);
    const std::string before = vt_test::readFileBytes(rig.configFile().string());
    EXPECT_FALSE(service.importProvisioning(nullptr, importPath));
    EXPECT_EQ(vt_test::readFileBytes(rig.configFile().string()), before);
    EXPECT_EQ(service.channels().size(), 3u);
}

} // namespace
