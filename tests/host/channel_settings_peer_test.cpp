// A channel host process finds its own section of the configuration file and runs with its settings. It runs
// in a network namespace of its own with only loopback, and resolves the PBX's name with the test's own
// resolver files.
#include "channel/config/PassEncoder.h"
#include "support/ChildProcess.h"
#include "support/GatewayConfigWriter.h"
#include "support/LogReader.h"
#include "support/PrivateNetworkCommand.h"
#include "support/TempGatewayEnv.h"
#include "tests/host/HostProgram.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::logMessages;
using testsupport::readLog;
using testsupport::waitForLogText;
using vt_test::GatewayConfigWriter;

using hosttest::kDeadline;
using hosttest::kProgram;

// These are the thirteen messages expected right after the attempt line, in this order. The same
// lines are expected whether or not the account's section is found, so they reflect only the
// General section. The codec list and the service and master ports are expected as shown, not as
// written: ServicePort 6100 is expected as [6101].
const std::vector<std::string> kSettingsLines = {
    " - network card:           [127.0.0.1]",
    " - PBX address:            [pbx.test]",
    " - PBX port:               [5070]",
    " - RTP range:              [40000]-[40100]",
    " - codecs:                 [GSM;PCMA;PCMU;]",
    " - registration interval:  [15] min",
    " - registration retry:     [5] min",
    " - SIP transport:          [1]",
    " - RTP mode:               [1]",
    " - monitor port:           [6100]",
    " - service port:           [6101]",
    " - master port:            [6102]",
    " - master channel:         [7]",
};

// Both passwords are sealed into the file and checked never to appear in the log.
const std::string kSipPassword = "Sip-Pa55word-of-channel-seven";
const std::string kOtherPassword = "Other-channels-0wn-password";

// Parameters for one run of the test: the log name, the account the host runs as, the sections to
// write, and the expected outcome.
struct SettingsRun {
    const char* name;
    std::string userName;
    std::vector<int> accounts; // Account of Channel00, Channel01, ...; 0 leaves that index out
    // When true, "Settings loaded OK" and no rejected connection are expected; when false, "Failed
    // to load settings" and one rejection.
    bool found;
};

class ChannelSettings : public ::testing::TestWithParam<SettingsRun> {};

// The gateway's settings in "General", then one section per listed account; account 7 carries the SIP secrets.
void writeConfiguration(const TempGatewayEnv& env, const std::vector<int>& accounts)
{
    // The encoder is built on the configuration folder, and each secret is sealed before it is
    // written.
    const CPassEncoder encoder(env.configFolder().string());
    std::string sealedPassword;
    std::string sealedOther;
    std::string sealedId;
    ASSERT_TRUE(encoder.encode(kSipPassword, sealedPassword));
    ASSERT_TRUE(encoder.encode(kOtherPassword, sealedOther));
    // The same sealed AuthID goes into every section.
    ASSERT_TRUE(encoder.encode("auth-2007", sealedId));

    GatewayConfigWriter config;
    config.general()
        .set("AccountPrefix", "GwChan")
        .set("LocalNetwork", "127.0.0.1")
        .set("PBXAddress", "pbx.test")
        .set("PBXPort", "5070")
        .set("RTPFirstPort", "40000")
        .set("RTPLastPort", "40100")
        .set("Codecs", "gsm;pcma")
        .set("RegistrationTime", "15")
        .set("RegistrationRetry", "5")
        .set("SIPTransport", "1")
        .set("RTPMode", "1")
        .set("MonitorPort", "6100")
        .set("ServicePort", "6100")
        .set("MasterPort", "6101")
        .set("MasterChannel", "7")
        .set("TraceLog", "info warning error");
    // The vector index becomes the channel index. For {3, 0, 7}, sections are written for indices
    // 0 and 2, leaving 1 out.
    for (size_t index = 0; index < accounts.size(); ++index) {
        if (accounts[index] == 0) continue;
        // Only account 7 gets user 2007 and kSipPassword; any other account gets 2000 and
        // kOtherPassword.
        const bool seven = accounts[index] == 7;
        config.channel(static_cast<int>(index), accounts[index])
            .set("AuthUser", seven ? "2007" : "2000")
            .set("AuthID", sealedId)
            .set("AuthPass", seven ? sealedPassword : sealedOther);
    }
    config.write((env.configFolder() / "VelmarTolvane.ini").string());
}

TEST_P(ChannelSettings, LoadsTheSectionOfItsAccountAndLogsTheSettings)
{
    // Without root, the test is skipped rather than failed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the channel's private network and resolver need root";
    const SettingsRun& run = GetParam();
    TempGatewayEnv env(run.userName);
    env.createGatewayFolders();
    writeConfiguration(env, run.accounts);
    const auto logPath = env.channelDataFolder() / "VelmarTolvane.log";
    // The PBX's name is the test's own; no name server is asked.
    const std::string resolvConf = (env.root() / "resolv.conf").string();
    const std::string hosts = (env.root() / "hosts").string();
    std::ofstream(resolvConf) << "options attempts:1\n";
    // With attempts:1 and hosts mapping pbx.test to loopback, the name resolves from the file
    // alone.
    std::ofstream(hosts) << "127.0.0.1 localhost\n127.0.0.1 pbx.test\n";

    ChildProcess channel;
    ChildProcess::Launch launch;
    // The host runs in its own network namespace, given these resolver files.
    launch.argv = testsupport::inPrivateNetwork(kProgram, {"run"}, resolvConf, hosts);
    ASSERT_TRUE(channel.start(launch)) << channel.error();
    // Waiting for the synchronization thread ensures the settings block has been logged before
    // SIGTERM.
    ASSERT_TRUE(waitForLogText(logPath, "Synchronization thread is running", kDeadline)) << readLog(logPath);
    channel.signal(SIGTERM);
    const auto status = channel.waitForExit(kDeadline);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

    const std::string text = readLog(logPath);
    const std::vector<std::string> messages = logMessages(logPath);
    const auto attempt =
        std::find(messages.begin(), messages.end(), "Attempting to load settings for account " + run.userName);
    ASSERT_NE(attempt, messages.end()) << text;
    // Sixteen messages are needed: the attempt line, 13 settings, the result, and the filter line
    // (offsets 0 to 15).
    ASSERT_GE(messages.end() - attempt, 16) << text;
    EXPECT_EQ(std::vector<std::string>(attempt + 1, attempt + 14), kSettingsLines) << text;
    EXPECT_EQ(attempt[14], run.found ? "Settings loaded OK" : "Failed to load settings") << text;
    // TraceLog is applied: the filter is named, and from then on records carry no time.
    EXPECT_EQ(attempt[15], "----------- Logging is now filtered according to option \"info warning error\" -----------");
    // Only the channel's own section holds its connection data.
    const bool rejected =
        text.find("\r\nError   : Connection attempt rejected, invalid connection data\r\n") != std::string::npos;
    // A rejection is expected exactly when the section is not found.
    EXPECT_EQ(rejected, !run.found) << text;
    EXPECT_EQ(text.find("Missing gateway signature"), std::string::npos) << text;

    // No secret reaches the log, in the clear or in its stored form.
    for (const std::string& secret : {kSipPassword, kOtherPassword, std::string("auth-2007"), std::string("vt1:")}) {
        // "vt1:" is searched for literally, beside the three clear secrets.
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

// With {3, 0, 7} in the gap case, account 7 sits at index 2, behind the empty index 1, and is
// expected not to be found.
INSTANTIATE_TEST_SUITE_P(
    Runs, ChannelSettings,
    ::testing::Values(SettingsRun{"second section of three", "gwchan07", {3, 7, 9}, true},
                      SettingsRun{"name in another case", "GWCHAN07", {7}, true},
                      SettingsRun{"no section for the account", "gwchan05", {3, 7, 9}, false},
                      SettingsRun{"section behind a gap", "gwchan07", {3, 0, 7}, false}),
    [](const ::testing::TestParamInfo<SettingsRun>& param) {
        std::string name = param.param.name;
        // Blanks in the run names become underscores to make the test names.
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

} // namespace
