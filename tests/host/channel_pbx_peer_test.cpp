// A running channel host against kamailio on 127.0.0.1: it registers the channel's SIP account, reports the
// registration to the monitor window and the service, follows the PBX when it goes and comes back, and
// unregisters before it ends.
#include "platform/NamedEvent.h"
#include "support/ChannelHostRun.h"
#include "support/ChildProcess.h"
#include "support/GateMonListener.h"
#include "support/KamailioRegistrar.h"
#include "support/LogReader.h"
#include "support/TempGatewayEnv.h"
#include "tests/host/HostProgram.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::KamailioRegistrar;
using testsupport::logMessages;
using testsupport::readLog;
using testsupport::waitForLogText;
using vt_test::GateMonListener;

using hosttest::kDeadline;
using hosttest::kProgram;

std::size_t countOf(const std::vector<std::string>& lines, const std::string& prefix)
{
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

// The Contact of a registrar's "REQ" line.
std::string contactOf(const std::string& request)
{
    const std::size_t start = request.find("contact=");
    const std::size_t end = request.find(" via=");
    return start == std::string::npos ? std::string() : request.substr(start, end - start);
}

// Channel 7 of the prefix "VelmarGW" as SIP user alice, with both state readers listening.
class ChannelPbxProcessThreads : public ::testing::Test {
protected:
    ChannelPbxProcessThreads() : env("velmargw07") { env.createGatewayFolders(); }

    void writeConfiguration(int pbxPort, const std::string& password)
    {
        testsupport::writeAliceChannel7Configuration(env, pbxPort, password, monitor.port(), service.port());
    }

    std::filesystem::path logPath() const { return env.channelDataFolder() / "VelmarTolvane.log"; }

    void acceptReaders()
    {
        ASSERT_TRUE(service.accept(kDeadline)) << readLog(logPath());
        ASSERT_TRUE(monitor.accept(kDeadline)) << readLog(logPath());
    }

    // Reads the monitor's records until one carries `sipState`.
    bool monitorSees(int sipState)
    {
        for (;;) {
            const std::optional<GATEMONMSG> record = monitor.next(kDeadline);
            if (!record)
                return false;
            if (record->sipState == sipState)
                return true;
        }
    }

    void expectEndedCleanly(ChildProcess& channel) { testsupport::expectEndedCleanly(channel, logPath()); }

    TempGatewayEnv env;
    GateMonListener monitor;
    GateMonListener service;
};

TEST_F(ChannelPbxProcessThreads, RegistersTheAccountAndUnregistersWhenItsStopEventIsSet)
{
    KamailioRegistrar registrar({});
    ASSERT_TRUE(registrar.Ok()) << registrar.Log();
    writeConfiguration(registrar.Port(), "secret");
    ChildProcess channel(kProgram, {"run"});
    acceptReaders();

    ASSERT_TRUE(monitorSees(GMS_SIP_REGISTERED)) << readLog(logPath());
    const std::vector<std::string> registered = registrar.Requests();
    ASSERT_GE(countOf(registered, "REGISTER"), 1u);
    EXPECT_NE(registered.back().find("contact=<sip:alice@"), std::string::npos) << registered.back();

    auto own = platform::NamedEvent::createOrOpen("velmargw07");
    ASSERT_TRUE(own.event && own.event->set());
    expectEndedCleanly(channel);

    EXPECT_EQ(countOf(registrar.Requests(), "REGISTER expires=0"), 1u)
        << ::testing::PrintToString(registrar.Requests());
    const std::vector<std::string> messages = logMessages(logPath());
    EXPECT_EQ(countOf(messages, "Registration to PBX succeeded"), 1u);
    EXPECT_EQ(countOf(messages, "Gateway is now unregistered"), 1u);
    EXPECT_EQ(countOf(messages, "SIP engine started OK"), 1u);
    EXPECT_EQ(countOf(messages, "PBX server [127.0.0.1:" + std::to_string(registrar.Port()) + "] is reachable"), 1u);
    // The password never reaches the log.
    EXPECT_EQ(readLog(logPath()).find("secret"), std::string::npos);
    // The last record of the service's connection still says where the registration stood.
    const GateMonListener::Rest rest = service.readToEnd(kDeadline);
    ASSERT_FALSE(rest.records.empty());
    const int lastState = rest.records.back().sipState; // a copy: the record's fields are packed
    EXPECT_EQ(lastState, GMS_SIP_NOT_REGISTERED);
}

TEST_F(ChannelPbxProcessThreads, AWrongPasswordNeverRegistersAndEachFailurePeriodIsLoggedOnce)
{
    KamailioRegistrar registrar({});
    ASSERT_TRUE(registrar.Ok()) << registrar.Log();
    writeConfiguration(registrar.Port(), "wrong");
    ChildProcess channel(kProgram, {"run"});
    acceptReaders();

    ASSERT_TRUE(waitForLogText(logPath(), "Channel cannot register to PBX, SIP error code", kDeadline))
        << readLog(logPath());
    channel.signal(SIGTERM);
    expectEndedCleanly(channel);

    const std::vector<std::string> messages = logMessages(logPath());
    EXPECT_EQ(countOf(messages, "Registration to PBX succeeded"), 0u);
    // One error line per registration the channel sent, however often the engine retried in between.
    const std::size_t failures = countOf(messages, "Channel cannot register to PBX, SIP error code");
    EXPECT_GE(failures, 1u);
    EXPECT_LE(failures, countOf(messages, "Sending registration request to PBX:"));
    const GateMonListener::Rest rest = monitor.readToEnd(kDeadline);
    for (const GATEMONMSG& record : rest.records)
        EXPECT_TRUE(record.sipState != GMS_SIP_REGISTERED);
}

TEST_F(ChannelPbxProcessThreads, RegistersAgainWhenThePbxComesBackWithoutARestart)
{
    auto registrar = std::make_unique<KamailioRegistrar>(KamailioRegistrar::Options{});
    ASSERT_TRUE(registrar->Ok()) << registrar->Log();
    const int port = registrar->Port();
    const std::string pbx = "PBX server [127.0.0.1:" + std::to_string(port) + "]";
    writeConfiguration(port, "secret");
    ChildProcess channel(kProgram, {"run"});
    acceptReaders();
    ASSERT_TRUE(monitorSees(GMS_SIP_REGISTERED)) << readLog(logPath());

    // The PBX goes: the checker finds it unreachable and the channel's line is stopped.
    registrar.reset();
    ASSERT_TRUE(waitForLogText(logPath(), pbx + " is NOT reachable", kDeadline)) << readLog(logPath());
    ASSERT_TRUE(monitorSees(GMS_SIP_NOT_REGISTERED)) << readLog(logPath());

    // It comes back on the same port: the channel registers again by itself.
    KamailioRegistrar::Options again;
    again.port = port;
    registrar = std::make_unique<KamailioRegistrar>(again);
    ASSERT_TRUE(registrar->Ok()) << registrar->Log();
    ASSERT_TRUE(monitorSees(GMS_SIP_REGISTERED)) << readLog(logPath());
    EXPECT_TRUE(channel.running());

    channel.signal(SIGTERM);
    expectEndedCleanly(channel);
    const std::vector<std::string> messages = logMessages(logPath());
    EXPECT_EQ(countOf(messages, "Registration to PBX succeeded"), 2u);
    EXPECT_EQ(countOf(messages, pbx + " is NOT reachable"), 1u);
    EXPECT_EQ(countOf(messages, pbx + " is reachable"), 2u);
    // The line in force at the end is unregistered (an unregistration the PBX missed while it was away may
    // reach it too, for the earlier line's contact).
    const std::vector<std::string> requests = registrar->Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.back().rfind("REGISTER expires=0 ", 0), 0u) << ::testing::PrintToString(requests);
    const auto lastRegistration = std::find_if(requests.rbegin(), requests.rend(), [](const std::string& r) {
        return r.rfind("REGISTER expires=600 ", 0) == 0;
    });
    ASSERT_NE(lastRegistration, requests.rend());
    EXPECT_EQ(contactOf(requests.back()), contactOf(*lastRegistration));
}

} // namespace
