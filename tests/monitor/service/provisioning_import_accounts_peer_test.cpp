// The provisioning import and the configuration save with real local accounts and file systems, inside the
// test's own mount namespace (see AccountsNamespace.h): accounts made with shadow-utils, a channel account
// that reads what was saved, and saves onto a file system that is full or read-only.
#include "channel/config/SecretKeyFile.h"
#include "monitor/service/accounts/AccountValues.h"
#include "monitor/service/accounts/LocalAccountLogon.h"
#include "monitor/service/accounts/SkypeComputerAccounts.h"
#include "monitor/service/manager/TolvaneMgr.h"
#include "monitor/service/channels/TolvaneObj.h"
#include "platform/IniFile.h"
#include "support/AccountsGateway.h"
#include "support/AccountsNamespace.h"
#include "support/LogCapture.h"
#include "support/LogReader.h"
#include "support/ProgramRunner.h"
#include "support/RecordingErrorPresenter.h"
#include "support/SecretText.h"
#include "support/TempFolder.h"
#include "monitor/service/channels/ProcessWithoutPrograms.h"
#include "support/monitor/ManagerRig.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <cstdio>
#include <ostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using monitor::CTolvaneMgr;
using monitor::CTolvaneObj;
using vt_test::GatewayConfigWriter;
using vt_test::ManagerRig;

namespace {

// The password that the configuration stores, that accounts made before the test are given, and
// that each channel's logon is checked against.
constexpr const char* kAccountPassword = "Chan-Secret.42";
// The manager's PBX checker runs through every test, from the start and again after each import.
constexpr const char* kPbxAddress = ManagerRig::kPbxAddressWithoutLookup;

// A channel's logon as the monitor makes it, without its programs: the landed logon check against the
// account's password, and the account marked in use; the import starts no programs. Each logon is noted
// ("chan01 created").
class AccountLogonProcess final : public monitor::CProcessWithoutPrograms {
public:
    // Holds references only, so the channel, the owner and the notes vector must outlive the
    // process object.
    AccountLogonProcess(CTolvaneObj& channel, monitor::IChannelOwner& owner, std::vector<std::string>& notes)
        : m_channel(channel), m_owner(owner), m_notes(notes)
    {
    }

    // The note is pushed before the check, so a refused logon is still recorded, as "logon chan04"
    // is in the case where chan04 belongs to another account. Only a passed check marks the
    // account in use and clears the channel's failed-logon flag.
    bool logon(bool created) override
    {
        monitor::CSkypeComputerAccounts& accounts = m_owner.accounts();
        const std::string name = monitor::channelAccountName(accounts.prefix(), m_channel.account);
        m_notes.push_back("logon " + name + (created ? " created" : ""));
        if (monitor::checkLocalLogon(name, accounts.password(), monitor::CSkypeComputerAccounts::kAccountsGroup) != 0)
            return false;
        accounts.mark(m_channel.account, true);
        m_channel.setLogonFailed(false);
        return true;
    }
    monitor::ChannelProcessStatus forceStop(bool keepSkype) override
    {
        // Records only the channel's account, so an import that drops channel 3 leaves "force 3".
        // It stops nothing and returns a default status.
        m_notes.push_back("force " + std::to_string(m_channel.account) + (keepSkype ? " keeping Skype" : ""));
        return {};
    }

private:
    CTolvaneObj& m_channel;
    monitor::IChannelOwner& m_owner;
    std::vector<std::string>& m_notes;
};

// Channel `n` of an import file: its AuthUser, secrets and port follow from n.
void importChannel(GatewayConfigWriter& writer, int n)
{
    // For n = 2: section "Channel02", AuthUser "302", AuthID "id-2", AuthPass "pass-2-Qv8" and
    // LocalPort 7004.
    const std::string number = std::to_string(n);
    char section[32];
    std::snprintf(section, sizeof section, "Channel%02d", n);
    writer.section(section)
        .set("AuthUser", "30" + number)
        .set("AuthID", "id-" + number)
        .set("AuthPass", "pass-" + number + "-Qv8")
        .set("LocalPort", 7000 + 2 * n);
}

GatewayConfigWriter importOf(int channels, const std::string& pbxPort = "5080")
{
    GatewayConfigWriter writer;
    writer.section("General").set("PBXAddress", kPbxAddress).set("PBXPort", pbxPort);
    for (int n = 0; n < channels; ++n)
        importChannel(writer, n);
    return writer;
}

class ImportWithAccounts : public vt_test::AccountsNamespaceTest {
protected:
    void SetUp() override
    {
        // Stops before making the rig when the base fixture skipped or failed, so TearDown then
        // resets an empty optional.
        AccountsNamespaceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        rig.emplace();
        vt_test::openGatewayToAccounts(rig->env);
        rig->installSkype();
        importPath = (rig->env.root() / "import.ini").string();
    }

    void TearDown() override
    {
        // The rig has to go before the mounts come off, because its log file may be open on one of
        // them.
        rig.reset(); // closes the log, which may lie on a file system of the test
        // Unmounts in the reverse order of mounting, so a later mount over an earlier folder comes
        // off first. MNT_DETACH detaches the mount even if something still holds it.
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
            EXPECT_EQ(umount2(it->c_str(), MNT_DETACH), 0) << *it << ": " << std::strerror(errno);
        mounts.clear();
        AccountsNamespaceTest::TearDown();
    }

    CTolvaneMgr& makeManager()
    {
        // Every channel the manager makes gets an AccountLogonProcess, so each logon and forced
        // stop lands in notes instead of starting programs.
        rig->manager = std::make_unique<CTolvaneMgr>(monitor::ManagerServices{
            rig->service, rig->clock, rig->opener, &rig->boxes,
            [this](CTolvaneObj& channel, monitor::IChannelOwner& channelOwner) {
                return std::make_unique<AccountLogonProcess>(channel, channelOwner, notes);
            }});
        return *rig->manager;
    }

    // A configuration with the account prefix "chan", its password, and channels on accounts 1..count.
    void writeConfig(int count) const
    {
        // Channel n goes on account n + 1 with user "user<n+1>" and port 6060 + 2n. The account
        // password is stored in its UTF-16 Base64 form.
        GatewayConfigWriter config = ManagerRig::baseConfig();
        config.set("PBXAddress", kPbxAddress)
            .set("AccountPrefix", "chan")
            .set("AccountPass", vt_test::utf16Base64Form(kAccountPassword));
        for (int n = 0; n < count; ++n)
            ManagerRig::writeChannel(config, n, n + 1, "user" + std::to_string(n + 1), 6060 + 2 * n);
        rig->writeConfig(config);
    }

    std::vector<int> channelAccounts() const
    {
        // Accounts are listed in the manager's channel order, so the cases' expected vectors also
        // check that order.
        std::vector<int> result;
        for (const auto& channel : rig->manager->channels())
            result.push_back(channel->account);
        return result;
    }

    void mountTmpfs(const std::string& folder)
    {
        // A 512k tmpfs is small enough for the filler in SpoiledFileSystems to exhaust it quickly.
        ASSERT_EQ(mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=512k,mode=0755"), 0) << std::strerror(errno);
        mounts.push_back(folder);
    }

    std::vector<std::string> notes; // outlives the manager, whose channels write to it
    std::optional<ManagerRig> rig;
    std::vector<std::string> mounts;
    std::string importPath;
    vt_test::RecordingErrorPresenter errorBoxes;
    // Only its address is used, passed as the window to importProvisioning.
    int owner = 0; // stands for the window
};

// configured is the number of channels in the saved configuration before the import, and imported
// is the number in the import file. result is importProvisioning's return, channels the accounts
// of the channels afterwards, and accountsAfter which of chan01..chan04 still exist.
struct AccountImportCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> machineAccounts; // made before, in the accounts' group
    std::vector<std::pair<std::string, std::string>> otherAccounts;   // made before, outside it
    int configured;
    int imported;
    std::string pbxPort;
    bool result;
    std::vector<int> channels;
    std::vector<std::string> notes; // the logons and stops of the import
    std::vector<std::string> accountsAfter;
};

// Makes gtest print a case by its name instead of dumping its bytes.
void PrintTo(const AccountImportCase& c, std::ostream* out)
{
    *out << c.name;
}

class AccountImports : public ImportWithAccounts, public ::testing::WithParamInterface<AccountImportCase> {};

TEST_P(AccountImports, MakeReuseAndFreeAccounts)
{
    const AccountImportCase& c = GetParam();
    for (const auto& [name, password] : c.machineAccounts)
        addAccount(name, password, true);
    for (const auto& [name, password] : c.otherAccounts)
        addAccount(name, password, false);
    writeConfig(c.configured);
    CTolvaneMgr& manager = makeManager();
    ASSERT_TRUE(manager.init(false));
    // Clears the logons made by init, so only the import's logons and stops are compared.
    notes.clear();
    importOf(c.imported, c.pbxPort).write(importPath);

    vt_test::LogCapture log;
    EXPECT_EQ(manager.importProvisioning(&owner, importPath), c.result);
    EXPECT_EQ(channelAccounts(), c.channels);
    EXPECT_EQ(notes, c.notes);
    // Only chan01..chan04 are checked, which covers every account these cases can touch.
    for (const char* name : {"chan01", "chan02", "chan03", "chan04"}) {
        const bool expected = std::find(c.accountsAfter.begin(), c.accountsAfter.end(), name) != c.accountsAfter.end();
        EXPECT_EQ(accountExists(name), expected) << name;
    }
    // Every channel listed runs under an account marked in use; a dropped channel's account is free.
    for (const monitor::ACCINFO& account : manager.accounts().accounts()) {
        const bool listed = std::find(c.channels.begin(), c.channels.end(), account.number) != c.channels.end();
        EXPECT_EQ(account.inUse != 0, listed) << account.number;
    }
    // No imported channel's AuthPass may appear anywhere in the log.
    for (int n = 0; n < c.imported; ++n)
        EXPECT_EQ(log.text().find("pass-" + std::to_string(n) + "-Qv8"), std::string::npos) << n;
}

const std::pair<std::string, std::string> kChan01{"chan01", kAccountPassword};
const std::pair<std::string, std::string> kChan02{"chan02", kAccountPassword};
const std::pair<std::string, std::string> kChan03{"chan03", kAccountPassword};

// The cases show the following. Two channels imported over three (port "-1") force-stop channel 3,
// and chan03 stays. A fourth channel whose chan04 was made outside the group with another password
// fails its logon and is left out. The port "5060x" refuses the whole file, so no account is made.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountImports,
    ::testing::Values(
        AccountImportCase{"ThreeChannelsIntoNoneMakeThreeAccounts", {}, {}, 0, 3, "5080", true, {1, 2, 3},
                          {"logon chan01 created", "logon chan02 created", "logon chan03 created"},
                          {"chan01", "chan02", "chan03"}},
        AccountImportCase{"TwoChannelsIntoThreeKeepTwoAccountsAndFreeTheThird", {kChan01, kChan02, kChan03},
                          {}, 3, 2, "-1", true, {1, 2}, {"force 3"}, {"chan01", "chan02", "chan03"}},
        AccountImportCase{"ANewChannelWhoseAccountIsSomeoneElsesIsSkipped", {kChan01, kChan02, kChan03},
                          {{"chan04", "another one"}}, 3, 4, "5080", true, {1, 2, 3}, {"logon chan04"},
                          {"chan01", "chan02", "chan03", "chan04"}},
        AccountImportCase{"ARefusedFileMakesNoAccount", {}, {}, 0, 3, "5060x", false, {}, {}, {}}),
    [](const ::testing::TestParamInfo<AccountImportCase>& param) { return std::string(param.param.name); });

TEST_F(ImportWithAccounts, AFreedAccountGoesToTheNextNewChannel)
{
    for (const char* name : {"chan01", "chan02", "chan03"})
        addAccount(name, kAccountPassword, true);
    writeConfig(3);
    CTolvaneMgr& manager = makeManager();
    ASSERT_TRUE(manager.init(false));
    importOf(2).write(importPath);
    // The first import drops channel 3, leaving chan03 existing but free for the next import.
    ASSERT_TRUE(manager.importProvisioning(&owner, importPath));
    notes.clear();

    importOf(3).write(importPath);
    vt_test::LogCapture log;
    ASSERT_TRUE(manager.importProvisioning(&owner, importPath));
    EXPECT_EQ(channelAccounts(), (std::vector<int>{1, 2, 3}));
    // The third channel reuses chan03 instead of making chan04, yet its logon is still noted as
    // created.
    EXPECT_EQ(notes, (std::vector<std::string>{"logon chan03 created"}));
    EXPECT_TRUE(testsupport::hasLine(log.messages("Info"),
                                     "Reusing already created and available computer Skype account [3]"));
    EXPECT_FALSE(accountExists("chan04"));
}

TEST_F(ImportWithAccounts, SettingsSavedBeforeAnyAccountAreReadByTheChannelsMadeLater)
{
    CTolvaneMgr& manager = makeManager();
    // No accounts and no accounts group exist yet. The key saved now is mode 0600 before any
    // channel account is made.
    ASSERT_TRUE(manager.init(false)); // no file yet: it is made
    vt_test::changeSettings(manager, [&](CTolvaneCmnParams& s) {
        s.pbxAddress = kPbxAddress;
        s.accountPrefix = "chan";
        s.accountPass = kAccountPassword;
    });
    ASSERT_TRUE(manager.saveConfiguration());
    manager.restartServices(); // the accounts take the new prefix and password, as after the gateway dialog
    const std::string keyPath = (rig->env.configFolder() / SecretKeyFile::kFileName).string();
    struct stat key {};
    ASSERT_EQ(stat(keyPath.c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 07777, 0600u);
    ASSERT_FALSE(groupExists(kAccountsGroup));

    importOf(3).write(importPath);
    ASSERT_TRUE(manager.importProvisioning(&owner, importPath));
    EXPECT_EQ(channelAccounts(), (std::vector<int>{1, 2, 3}));
    // The accounts group appears only with the import, and every new channel account is in it.
    ASSERT_TRUE(groupExists(kAccountsGroup));
    const auto members = groupMembers(kAccountsGroup);
    for (const char* name : {"chan01", "chan02", "chan03"})
        EXPECT_NE(std::find(members.begin(), members.end(), name), members.end()) << name;

    // The gateway's key stays root's; each channel's key is its account's alone.
    ASSERT_EQ(stat(keyPath.c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 07777, 0600u);
    EXPECT_EQ(key.st_uid, 0u);
    for (const char* name : {"chan01", "chan02", "chan03"}) {
        SCOPED_TRACE(name);
        const passwd* account = getpwnam(name);
        ASSERT_NE(account, nullptr);
        struct stat own {};
        // Each account's key file lies in the configuration folder under its name, mode 0400 and
        // owned by that account's uid.
        ASSERT_EQ(stat(SecretKeyFile(rig->env.configFolder().string(), name).path().c_str(), &own), 0);
        EXPECT_EQ(own.st_mode & 07777, 0400u);
        EXPECT_EQ(own.st_uid, account->pw_uid);
    }

    // A key an earlier version shared with the group is root's alone again after the next save.
    const group* accountsGroup = getgrnam(kAccountsGroup);
    ASSERT_NE(accountsGroup, nullptr);
    // Gives the gateway key to the group with mode 0640, so the next save has to take it back to
    // 0600.
    ASSERT_EQ(chown(keyPath.c_str(), 0, accountsGroup->gr_gid), 0);
    ASSERT_EQ(chmod(keyPath.c_str(), 0640), 0);
    ASSERT_TRUE(manager.saveConfiguration());
    ASSERT_EQ(stat(keyPath.c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 07777, 0600u);
    struct stat config {};
    ASSERT_EQ(stat(rig->configFile().c_str(), &config), 0);
    // The configuration file itself is group-readable by the accounts group, which lets the
    // channel accounts read it.
    EXPECT_EQ(config.st_mode & 07777, 0640u);
    EXPECT_EQ(config.st_gid, accountsGroup->gr_gid);

    // The second channel's account reads its own section and decodes its own secrets, and nobody else's.
    const passwd* account = getpwnam("chan02");
    ASSERT_NE(account, nullptr);
    // Runs the probe as chan02, with its uid, gid and groups and without VELMAR_USER_NAME. It is
    // given the configuration file and then section and key pairs to try.
    const ProgramResult probe =
        runProgram("setpriv", {"--reuid=" + std::to_string(account->pw_uid), "--regid=" + std::to_string(account->pw_gid),
                               "--init-groups", "env", "-u", "VELMAR_USER_NAME", "--chdir=/",
                               VT_TESTS_DIR "/channel_settings_probe", rig->configFile().string(), "General",
                               "AccountPass", "Channel00", "AuthID", "Channel00", "AuthPass", "Channel02", "AuthID",
                               "Channel02", "AuthPass", "Channel01", "AuthPass"});
    EXPECT_EQ(probe.exitCode, 0) << probe.err;
    // Import channel n lands on account n + 1, so Channel01 (AuthID "id-1") belongs to chan02 and
    // is the only section it decodes. AccountPass and the sections of Channel00 and Channel02 come
    // back refused.
    EXPECT_EQ(probe.out, std::string("found=1\nAccount=2\nAccountPass=\nAuthID=id-1\nAuthPass=pass-1-Qv8\n") +
                             "General/AccountPass=(refused)\nChannel00/AuthID=(refused)\n"
                             "Channel00/AuthPass=(refused)\nChannel02/AuthID=(refused)\n"
                             "Channel02/AuthPass=(refused)\nChannel01/AuthPass=pass-1-Qv8\n");
}

class SpoiledFileSystems : public ImportWithAccounts, public ::testing::WithParamInterface<bool> {};

TEST_P(SpoiledFileSystems, ReportNothingSaved)
{
    // true remounts the tmpfs read-only, and false fills it up.
    const bool readOnly = GetParam(); // otherwise full
    const std::string folder = rig->env.configFolder().string();
    mountTmpfs(folder);
    writeConfig(2);
    CTolvaneMgr& manager = makeManager();
    ASSERT_TRUE(manager.init(false));
    const std::string path = rig->configFile().string();
    const std::string ansiPath = folder + "/ansi.ini";
    // A CRLF ANSI file with a non-ASCII character, which ensureUnicodeFile is asked to convert and
    // must leave byte for byte.
    const std::string ansi = "[General]\r\nSignature=Velmar Tolvane\u2122\r\n";
    vt_test::writeFileBytes(ansiPath, ansi);
    // As an earlier writer leaves it: a read-only file system would refuse to make it, before the conversion.
    vt_test::writeFileBytes(ansiPath + ".lock", "");
    const std::string before = vt_test::readFileBytes(path);
    vt_test::LogCapture log; // the manager's log, open on the file system, is closed before it is spoiled
    if (readOnly) {
        ASSERT_EQ(mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    } else {
        // Writes 4096-byte blocks until a write fails, and the tmpfs being full should make that
        // failure ENOSPC.
        const int filler = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(filler, 0);
        const std::string block(4096, 'f');
        while (write(filler, block.data(), block.size()) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        close(filler);
    }

    // Changes the PBX address so the save has something new to write.
    vt_test::changeSettings(manager, [&](CTolvaneCmnParams& s) { s.pbxAddress = "changed.example.org"; });
    EXPECT_FALSE(manager.saveConfiguration());
    importOf(2).write(importPath);
    EXPECT_FALSE(manager.importProvisioning(&owner, importPath));
    EXPECT_FALSE(manager.ensureUnicodeFile(ansiPath, false));
    // Neither the configuration nor the ANSI file may change by a single byte.
    EXPECT_EQ(vt_test::readFileBytes(path), before);
    EXPECT_EQ(vt_test::readFileBytes(ansiPath), ansi);
    const auto errors = log.messages("Error");
    // Exactly two save failures naming the configuration path are expected across the direct save
    // and the import.
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [&](const std::string& e) {
                                return e.starts_with("Failed to save configuration to " + path + ": ");
                            }),
              2)
        << ::testing::PrintToString(errors);
    EXPECT_TRUE(testsupport::hasLine(errors, "Failed to convert configuration file to Unicode format"));
    // No message in the log may claim success.
    EXPECT_EQ(log.text().find("successfully"), std::string::npos);
}

// Names the two cases ReadOnly and Full after the parameter.
INSTANTIATE_TEST_SUITE_P(Cases, SpoiledFileSystems, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "ReadOnly" : "Full"; });

} // namespace
