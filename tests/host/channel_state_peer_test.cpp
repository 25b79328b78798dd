// A running channel host reports its state to the monitor window and the service, and stops itself
// when the service is not there.
#include "support/ChannelHostRun.h"
#include "support/ChildProcess.h"
#include "support/GateMonListener.h"
#include "support/LogReader.h"
#include "support/TempGatewayEnv.h"
#include "tests/host/HostProgram.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::readLog;
using vt_test::GateMonListener;

using hosttest::kDeadline;
using hosttest::kProgram;

// Channel 7 of the prefix "VelmarGW", with the connection data that let it start.
class ChannelStateProcessThreads : public ::testing::Test {
protected:
    ChannelStateProcessThreads() : env("velmargw07") { env.createGatewayFolders(); }

    void writeConfiguration(int monitorPort, int servicePort)
    {
        testsupport::writeChannel7Configuration(env, m_closedPbx.port(), monitorPort, servicePort);
    }

    std::filesystem::path logPath() const { return env.channelDataFolder() / "VelmarTolvane.log"; }

    void expectEndedCleanly(ChildProcess& channel) { testsupport::expectEndedCleanly(channel, logPath()); }

    std::string autoshutdownLine(int servicePort) const
    {
        return "Error   : Connection to gateway [127.0.0.1:" + std::to_string(servicePort) +
               "] has been lost, channel autoshutdown procedure initiated!";
    }

    TempGatewayEnv env;
    vt_test::RefusingPort m_closedPbx; // the PBX never answers
};

TEST_F(ChannelStateProcessThreads, ReportsToTheServiceAndTheMonitorUntilItStops)
{
    GateMonListener monitor;
    GateMonListener service;
    writeConfiguration(monitor.port(), service.port());
    ChildProcess channel(kProgram, {"run"});

    for (GateMonListener* reader : {&service, &monitor}) {
        SCOPED_TRACE(reader == &service ? "service" : "monitor");
        ASSERT_TRUE(reader->accept(kDeadline)) << readLog(logPath());
        const std::optional<GATEMONMSG> first = reader->next(kDeadline);
        ASSERT_TRUE(first.has_value());
        // The channel number comes from the account name's last two digits. The PBX side has stopped its
        // line before it connects (nothing answers on the PBX's port), and the Skype side is starting or has
        // found no client.
        // (Fields are copied out: the record is packed.)
        const int number = first->channel;
        const int sipState = first->sipState;
        const std::uint32_t skypeState = first->skypeState;
        EXPECT_EQ(number, 7);
        EXPECT_EQ(sipState, GMS_SIP_NOT_REGISTERED);
        EXPECT_TRUE(skypeState == GMS_INITIALIZING || skypeState == GMS_NO_SKYPE_SUPPORT) << skypeState;
        const std::optional<GATEMONMSG> heartbeat = reader->next(kDeadline);
        ASSERT_TRUE(heartbeat.has_value());
        EXPECT_TRUE(heartbeat->channel == 7 && heartbeat->sipState == GMS_SIP_NOT_REGISTERED);
    }

    channel.signal(SIGTERM);
    expectEndedCleanly(channel);
    for (GateMonListener* reader : {&service, &monitor}) {
        SCOPED_TRACE(reader == &service ? "service" : "monitor");
        const GateMonListener::Rest rest = reader->readToEnd(kDeadline);
        EXPECT_TRUE(rest.closed);
        ASSERT_FALSE(rest.records.empty());
        // The last record says the channel is gone.
        EXPECT_TRUE(rest.records.back().skypeState == GMS_ATTACH_LOST && rest.records.back().channel == 7);
    }
}

TEST_F(ChannelStateProcessThreads, AnOperationalChannelWithoutTheServiceStopsItself)
{
    GateMonListener monitor;
    vt_test::RefusingPort service;
    writeConfiguration(monitor.port(), service.port());
    ChildProcess channel(kProgram, {"run"});

    expectEndedCleanly(channel);
    const std::string text = readLog(logPath());
    EXPECT_NE(text.find(autoshutdownLine(service.port())), std::string::npos) << text;
    EXPECT_NE(text.find("Channel is stopping due to a localized stop request"), std::string::npos) << text;
}

TEST_F(ChannelStateProcessThreads, AChannelInConfigurationModeRunsWithoutTheService)
{
    GateMonListener monitor;
    vt_test::RefusingPort service;
    writeConfiguration(monitor.port(), service.port());
    ChildProcess channel(kProgram, {"run", "cfg"});

    ASSERT_TRUE(monitor.accept(kDeadline)) << readLog(logPath());
    // Some seconds of heartbeats: an operational channel would have stopped within the first.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(monitor.next(kDeadline).has_value());
    EXPECT_TRUE(channel.running());

    channel.signal(SIGTERM);
    expectEndedCleanly(channel);
    const std::string text = readLog(logPath());
    EXPECT_EQ(text.find("autoshutdown"), std::string::npos) << text;
    EXPECT_EQ(text.find("Channel is stopping due to"), std::string::npos) << text;
}

} // namespace
