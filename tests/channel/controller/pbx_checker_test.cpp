// The PBX checker's reconnect rules, driven report by report on a controller without connection data (each
// reconnect then shows as one rejected connection attempt).
#include "channel/GwCore.h"
#include "channel/config/ChannelRunSettings.h"
#include "channel/controller/PBXChecker.h"
#include "channel/controller/PhoneCtrl.h"
#include "channel/controller/PhoneGui.h"
#include "channel/TolvaneDLL.h"
#include "platform/Window.h"
#include "support/GateMonListener.h" // RefusingPort
#include "support/GatewayConfigWriter.h"
#include "support/LogCapture.h"
#include "support/LoopbackTcpServer.h"
#include "support/SleepingThread.h"
#include "support/WaitUntil.h"
#include "support/TempGatewayEnv.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

class PbxCheckerRules : public ::testing::Test {
protected:
    PbxCheckerRules()
    {
        controller = std::make_unique<CPhoneCtrl>(run);
        log = std::make_unique<vt_test::LogCapture>();
        // Port 0 starts no probe thread (and leaves no host): the reports below are the only ones.
        checker.start(controller.get(), "127.0.0.1", 0);
    }
    std::size_t count(const std::string& level, const std::string& message) const
    {
        const std::vector<std::string> messages = log->messages(level);
        return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message));
    }
    std::size_t reconnects() const { return count("Error", "Connection attempt rejected, invalid connection data"); }

    void report(int reachable, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            checker.doOnElapse(reachable);
    }

    TempGatewayEnv env;
    CChannelRunSettings run;
    std::unique_ptr<CPhoneCtrl> controller;
    std::unique_ptr<vt_test::LogCapture> log;
    CPBXChecker checker{run};
};

TEST_F(PbxCheckerRules, ReconnectsWhenThePbxComesBackAndThenEvery21stReportWhileUnregistered)
{
    // After the start the counter is 1: the channel connects by itself, the checker waits.
    report(1, 20);
    EXPECT_EQ(reconnects(), 0u);
    EXPECT_EQ(count("Info", "PBX server [:0] is reachable"), 1u);
    report(1);
    EXPECT_EQ(reconnects(), 1u);
    report(1, 20);
    EXPECT_EQ(reconnects(), 1u);
    report(1);
    EXPECT_EQ(reconnects(), 2u);

    // Unreachable: logged once, and every report stops the PBX side again; the first reachable report
    // after it reconnects at once.
    report(0, 3);
    EXPECT_EQ(count("Warning", "PBX server [:0] is NOT reachable"), 1u);
    EXPECT_EQ(checker.reconnectCounter(), 0);
    report(1);
    EXPECT_EQ(reconnects(), 3u);
    EXPECT_EQ(count("Info", "PBX server [:0] is reachable"), 2u);
    EXPECT_FALSE(controller->phoneGui().registered());
}

// The same rules on the checker's own probe thread, against a PBX port that keeps the connection.
class PbxCheckerThreads : public PbxCheckerRules {};

TEST_F(PbxCheckerThreads, WhileTheLineIsRegisteredTheProbeSleepsAndALostLineWakesIt)
{
    vt_test::LoopbackTcpServer pbx(vt_test::LoopbackTcpServer::Keep);
    PhoneGui& pbxSide = controller->phoneGui();
    pbxSide.onLineStateChange(true);
    checker.start(controller.get(), "127.0.0.1", pbx.port());
    const std::string reachable = "PBX server [127.0.0.1:" + std::to_string(pbx.port()) + "] is reachable";
    ASSERT_TRUE(testsupport::waitUntil([&] { return count("Info", reachable) == 1; }));
    const std::vector<std::string> probes = testsupport::threadsNamed(CServerPortChecker::kProbeThreadName);
    ASSERT_EQ(probes.size(), 1u);
    const std::string probe = "/proc/self/task/" + probes.front();
    // Longer than the interval: a report would wake it.
    EXPECT_TRUE(testsupport::staysAsleepIn(probe, SYS_poll, std::chrono::milliseconds(1500)));
    EXPECT_EQ(checker.reconnectCounter(), 1);

    // A line lost while the probe sleeps gets the reports going again at once, one each interval, towards
    // the reconnect on the 21st.
    pbxSide.onLineStateChange(false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return checker.reconnectCounter() >= 3; }));
    EXPECT_EQ(reconnects(), 0u);

    // Registered again, it sleeps again.
    pbxSide.onLineStateChange(true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return checker.reconnectCounter() == 1; }));
    EXPECT_TRUE(testsupport::staysAsleepIn(probe, SYS_poll, std::chrono::milliseconds(1500)));
}

TEST_F(PbxCheckerRules, InConfigurationModeTheReportsChangeNothing)
{
    run.setConfigurationMode(true);
    report(0, 3);
    report(1, 45);
    EXPECT_EQ(reconnects(), 0u);
    EXPECT_TRUE(log->records().empty());
}

TEST(PbxCheckerLifecycle, RunsFromConnectUntilLogoutSoThatNothingReconnectsAfterIt)
{
    TempGatewayEnv env("velmargw07");
    env.createGatewayFolders();
    vt_test::RefusingPort pbx;
    const std::string path = (env.configFolder() / "VelmarTolvane.ini").string();
    vt_test::GatewayConfigWriter config;
    config.general().set("AccountPrefix", "VelmarGW").set("PBXAddress", "127.0.0.1").set("PBXPort", pbx.port());
    config.channel(0, 7).set("AuthUser", "2007");
    config.write(path);
    vt_test::LogCapture log;

    platform::Window host;
    host.create();
    ASSERT_EQ(gwcoreCreate(&host), 1);
    const CPhoneCtrl* controller = tolvaneDLL().controller();
    ASSERT_NE(controller, nullptr);
    ASSERT_EQ(gwcoreConnect(path.c_str(), 1), 1);
    EXPECT_EQ(controller->pbxChecker().port(), pbx.port());
    EXPECT_EQ(controller->pbxChecker().host(), "127.0.0.1");

    EXPECT_EQ(gwcoreLogout(), 1);
    EXPECT_EQ(controller->pbxChecker().port(), 0);
    // A new connect starts it again, and the shutdown ends it with the controller.
    ASSERT_EQ(gwcoreConnect(path.c_str(), 1), 1);
    EXPECT_EQ(controller->pbxChecker().port(), pbx.port());
    gwcoreShutdown();
    EXPECT_EQ(tolvaneDLL().controller(), nullptr);
    EXPECT_FALSE(tolvaneDLL().factory().sipEngineStarted());
    host.destroy();
    tolvaneDLL().connect(nullptr, false);
}

} // namespace
