/*
 * Tests CTolvaneMgr's first load of the gateway configuration. It covers which channels are kept,
 * dropped or disabled, with the exact log lines, and which warning boxes appear depending on
 * service mode, administrator rights and whether the service runs. It also covers an uninstalled
 * service or Skype, a Skype path that cannot be run, a missing or unsigned file, a failed logon,
 * and opening the logs. Each test writes a configuration with GatewayConfigWriter into a fresh
 * ManagerRig, calls make() and then init(), and reads the results from the manager, a LogCapture
 * and the rig's fakes.
 */
#include "monitor/service/manager/TolvaneMgr.h"
#include "monitor/service/channels/TolvaneObj.h"
#include "support/LogCapture.h"
#include "support/LogReader.h"
#include "support/monitor/ManagerRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace monitor;
using vt_test::FakeChannelScript;
using vt_test::GatewayConfigWriter;
using vt_test::ManagerRig;

// A pointer to the static member, so that calls read like a free function: writeChannel(config,
// index, account, AuthUser, port).
constexpr auto writeChannel = &ManagerRig::writeChannel;

namespace {

// Channel01 repeats Channel00's account; Channel02 shares its port, Channel03 its AuthUser (in other
// case), Channel04 both, and Channel05 conflicts with nobody.
GatewayConfigWriter conflictingConfig()
{
    // Pairs against channel 0 (account 3, user3, port 6006): channel 2 shares port 6006, channel
    // 3's USER3 matches user3 regardless of case, and channel 4 matches both. Channel 4 also
    // shares the port with channel 2 and the ID with channel 3.
    GatewayConfigWriter config = ManagerRig::baseConfig();
    writeChannel(config, 0, 3, "user3", 6006);
    writeChannel(config, 1, 3, "other3", 6100);
    writeChannel(config, 2, 5, "user5", 6006);
    writeChannel(config, 3, 7, "USER3", 6200);
    writeChannel(config, 4, 9, "User3", 6006);
    writeChannel(config, 5, 11, "user11", 6300);
    return config;
}

std::string hostName()
{
    // Zeroed, with one byte kept back, so the buffer stays terminated even if gethostname
    // truncates the name without terminating it.
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

TEST(ChannelManagerLoad, DropsRepeatedAccountsAndDisablesConflictsWithExactLines)
{
    ManagerRig rig;
    rig.installSkype();
    rig.writeConfig(conflictingConfig());
    CTolvaneMgr& manager = rig.make();
    // Created after make() but before init(), so it captures exactly the load's lines.
    vt_test::LogCapture log;
    ASSERT_TRUE(manager.init(false));

    const auto infos = log.messages("Info");
    // min keeps the range valid when fewer than three lines were logged, so the comparison fails
    // instead of reading past the end.
    const std::vector<std::string> firstInfos(infos.begin(), infos.begin() + std::min<size_t>(infos.size(), 3));
    EXPECT_EQ(firstInfos, (std::vector<std::string>{"Gateway started by user [velmartest], having administrative rights",
                                                    "Gateway computer domain for accounts is [" + hostName() + "]",
                                                    "Skype installed on /bin/true"}));
    EXPECT_NE(std::find(infos.begin(), infos.end(), "Loading gateway configuration from " + rig.configFile().string()),
              infos.end());
    EXPECT_NE(std::find(infos.begin(), infos.end(), "Found 6 channel(s) declared in the configuration file"), infos.end());
    // The load's last line; the services the manager starts next log theirs after it.
    EXPECT_NE(std::find(infos.begin(), infos.end(), "Effectively loaded 5 channel(s)"), infos.end());
    std::vector<std::string> channelWarnings;
    for (const auto& line : log.messages("Warning")) {
        if (line.starts_with("Channels "))
            channelWarnings.push_back(line);
    }
    // Only the later channel of a conflicting pair is disabled, once per conflict. Channel 2
    // conflicts with channel 0, and channel 3 with channel 0, once each. Channel 4 conflicts with
    // channels 0, 2 and 3, hence three lines.
    EXPECT_EQ(channelWarnings, (std::vector<std::string>{
                                   "Channels 1 will be ignored, it requires the same computer account [3] as channel [0]",
                                   "Channels 2 will be disabled, parameters check failed",
                                   "Channels 3 will be disabled, parameters check failed",
                                   "Channels 4 will be disabled, parameters check failed",
                                   "Channels 4 will be disabled, parameters check failed",
                                   "Channels 4 will be disabled, parameters check failed",
                               }));

    std::vector<int> accounts;
    std::vector<int> disabled;
    for (const auto& channel : manager.channels()) {
        accounts.push_back(channel->account);
        if (channel->disabled())
            disabled.push_back(channel->account);
        EXPECT_FALSE(channel->notLoaded());
    }
    // Account 3 appears once: channel 1's repeat was dropped, and the authUser check below shows
    // that channel 0's user3 was kept rather than other3.
    EXPECT_EQ(accounts, (std::vector<int>{3, 5, 7, 9, 11}));
    EXPECT_EQ(disabled, (std::vector<int>{5, 7, 9}));
    EXPECT_EQ(manager.findChannel(3)->authUser, "user3");
    // Every section read counts, the dropped one too, so that a save rewrites or clears all six.
    EXPECT_EQ(manager.sectionCount(), 6);
    // Accounts 3 and 11 are the two channels left enabled.
    EXPECT_EQ(manager.countUsableChannels(), 2);
    EXPECT_EQ(manager.settings().certificate, manager.certificatesFolder());
    EXPECT_TRUE(std::filesystem::is_directory(manager.certificatesFolder()));
    EXPECT_TRUE(std::filesystem::is_directory(manager.logsFolder()));
}

struct BoxCase {
    const char* name;
    bool serviceMode;
    bool administrator;
    bool serviceRunning;
    std::vector<std::string> boxes;
    const char* serviceStateLine; // null: none of the three
};

// The case by its name in test lists.
void PrintTo(const BoxCase& c, std::ostream* out)
{
    *out << c.name;
}

class ChannelManagerLoadBoxes : public ::testing::TestWithParam<BoxCase> {};

// One box per conflict, in the order the warnings above are logged: the repeated account, channel
// 2 against 0, channel 3 against 0, then channel 4 against 0, 2 and 3.
const std::string kAllBoxes[] = {
    "A Skype\u2122 ports for account [3] already declared, second one will be ignored",
    "Warning! The user5 Skype\u2122 port use the same SIP port (6006) as user3",
    "Warning! There are two Skype\u2122 ports having the same ID user3",
    "Warning! There are two Skype\u2122 ports having the same SIP port 6006 and ID user3",
    "Warning! The User3 Skype\u2122 port use the same SIP port (6006) as user5",
    "Warning! There are two Skype\u2122 ports having the same ID USER3",
};

TEST_P(ChannelManagerLoadBoxes, AreShownOnlyInAnAdministratorsWindow)
{
    const BoxCase& c = GetParam();
    ManagerRig rig;
    rig.installSkype();
    rig.writeConfig(conflictingConfig());
    rig.service.administrator = c.administrator;
    rig.service.running = c.serviceRunning;
    CTolvaneMgr& manager = rig.make(!c.serviceMode);
    // Only the variable's address is used, as the owner identity each box must carry.
    int mainWindow = 0;
    if (!c.serviceMode)
        manager.attachWindow(&mainWindow, &rig.stateQueue);
    vt_test::LogCapture log;
    ASSERT_TRUE(manager.init(c.serviceMode));

    EXPECT_EQ(rig.boxes.texts(), c.boxes);
    for (const auto& box : rig.boxes.shown) {
        EXPECT_EQ(box.owner, &mainWindow);
        EXPECT_EQ(box.icon, IMessageBoxes::Icon::warning);
        EXPECT_EQ(box.caption, "Velmar Tolvane\u2122");
    }
    std::vector<std::string> stateLines;
    // Both levels are searched, because the "not installed" state line is logged as a warning
    // while the others come as info.
    for (const auto& level : {"Info", "Warning"}) {
        for (const auto& line : log.messages(level)) {
            if (line.starts_with("Gateway service is "))
                stateLines.push_back(line);
        }
    }
    if (c.serviceStateLine) {
        EXPECT_EQ(stateLines, std::vector<std::string>{c.serviceStateLine});
    } else {
        EXPECT_TRUE(stateLines.empty());
    }
}

// An administrator with the service stopped sees all six boxes, one with the service running sees
// only the repeated account, a user without rights sees none, and the service itself shows no box
// and logs no state line.
const BoxCase kBoxCases[] = {
    {"AdministratorWithTheServiceStopped", false, true, false,
     std::vector<std::string>(std::begin(kAllBoxes), std::end(kAllBoxes)), "Gateway service is stopped"},
    // Conflicting channels do not disturb a running service's administrator; the repeated account does.
    {"AdministratorWithTheServiceRunning", false, true, true, {kAllBoxes[0]}, "Gateway service is running"},
    {"UserWithoutRights", false, false, false, {}, "Gateway service is stopped"},
    {"TheService", true, true, false, {}, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, ChannelManagerLoadBoxes, ::testing::ValuesIn(kBoxCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Only the base configuration is written, so no channel section exists and sectionCount stays 0.
TEST(ChannelManagerLoad, NamesAServiceThatIsNotInstalled)
{
    ManagerRig rig;
    rig.writeConfig(ManagerRig::baseConfig());
    rig.service.installed = false;
    CTolvaneMgr& manager = rig.make();
    vt_test::LogCapture log;
    ASSERT_TRUE(manager.init(false));
    const auto warnings = log.messages("Warning");
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Gateway service is not installed"), warnings.end());
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Skype not installed on this computer"), warnings.end());
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "No channels declared in the configuration file"), warnings.end());
    EXPECT_EQ(warnings.back(), "No channels effectively loaded");
    EXPECT_EQ(manager.sectionCount(), 0);
}

// The path exists but is a plain text file that cannot be executed. It counts as no Skype at all,
// so the path is reported empty instead of being kept.
TEST(ChannelManagerLoad, ASkypePathThatCannotBeRunCountsAsNone)
{
    ManagerRig rig;
    const auto notExecutable = rig.env.root() / "Skype";
    std::ofstream(notExecutable) << "not a program\n";
    rig.installSkype(notExecutable.string());
    rig.writeConfig(ManagerRig::baseConfig());
    CTolvaneMgr& manager = rig.make();
    ASSERT_TRUE(manager.init(false));
    EXPECT_FALSE(manager.skypeInstalled());
    EXPECT_EQ(manager.skypePath(), "");
}

TEST(ChannelManagerLoad, AMissingFileIsMadeByAnAdministratorOnly)
{
    for (const bool administrator : {true, false}) {
        SCOPED_TRACE(administrator ? "administrator" : "other user");
        ManagerRig rig;
        rig.service.administrator = administrator;
        CTolvaneMgr& manager = rig.make();
        vt_test::LogCapture log;
        // An administrator's load makes the file with the signature alone, and the defaults are loaded.
        EXPECT_EQ(manager.init(false), administrator);
        const auto warnings = log.messages("Warning");
        EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                            "Gateway configuration file " + rig.configFile().string() + " not found"),
                  warnings.end());
        EXPECT_TRUE(manager.configFileMissing());
        EXPECT_EQ(std::filesystem::exists(rig.configFile()), administrator);
        if (!administrator) {
            EXPECT_TRUE(testsupport::hasLine(warnings, "Not enough rights to check configuration file"));
            EXPECT_EQ(log.messages("Error").back(), "Failed to load configuration");
        }
    }
}

TEST(ChannelManagerLoad, AnUnsignedFileFailsTheLoad)
{
    ManagerRig rig;
    CTolvaneMgr& manager = rig.make();
    // Written without the base configuration, so the file lacks the signature that the base
    // configuration provides. The load fails, yet the file does not count as missing, and no
    // channel is created.
    GatewayConfigWriter unsigned_;
    unsigned_.section("General").set("TraceLog", "info warning error");
    writeChannel(unsigned_, 0, 3, "user3", 6006);
    rig.writeConfig(unsigned_);
    EXPECT_FALSE(manager.init(false));
    EXPECT_FALSE(manager.configFileMissing());
    EXPECT_TRUE(manager.channels().empty());
}

// No Skype is installed here, but both logons still run, in section order. A failed logon leaves
// only that channel disabled and marks it as failed.
TEST(ChannelManagerLoad, AChannelWhoseLogonFailsStaysDisabled)
{
    ManagerRig rig;
    GatewayConfigWriter config = ManagerRig::baseConfig();
    writeChannel(config, 0, 3, "user3", 6006);
    writeChannel(config, 1, 5, "user5", 6008);
    rig.writeConfig(config);
    FakeChannelScript failing;
    failing.logonSucceeds = false;
    rig.processes.script(5, failing);
    CTolvaneMgr& manager = rig.make();
    ASSERT_TRUE(manager.init(false));
    EXPECT_FALSE(manager.findChannel(3)->disabled());
    EXPECT_TRUE(manager.findChannel(5)->disabled());
    EXPECT_TRUE(manager.findChannel(5)->logonFailed());
    EXPECT_EQ(rig.journal.steps(), (std::vector<std::string>{"logon 3", "logon 5"}));
}

TEST(ChannelManagerLoad, OpensTheLogsThatExist)
{
    ManagerRig rig;
    rig.writeConfig(ManagerRig::baseConfig());
    CTolvaneMgr& manager = rig.make();
    ASSERT_TRUE(manager.init(false));
    logger()->close();
    // The monitor log exists after init; the service log does not, so opening it fails.
    EXPECT_TRUE(manager.openMonitorLog());
    EXPECT_FALSE(manager.openServiceLog());
    // A private copy is opened: the log itself is root's alone.
    ASSERT_EQ(rig.opener.opened.size(), 1u);
    const std::string copy = rig.opener.opened[0];
    EXPECT_TRUE(copy.ends_with("/VelmarTolvaneMonitor.log")) << copy;
    // The opener gets a copy with the same name and bytes but another path. The test removes the
    // copy's folder afterwards.
    EXPECT_NE(copy, manager.logsFolder() + "/VelmarTolvaneMonitor.log");
    EXPECT_EQ(vt_test::readFileBytes(copy), vt_test::readFileBytes(manager.logsFolder() + "/VelmarTolvaneMonitor.log"));
    std::filesystem::remove_all(std::filesystem::path(copy).parent_path());
}

} // namespace
