// A running channel host with the Skype stand-in client of its account: it attaches, accepts the Skype user
// its account expects, reads the credit, and reports all of it to the service and the monitor window; it
// follows the client when it dies and comes back, and never accepts another user.
#include "support/ChannelHostRun.h"
#include "support/ChildProcess.h"
#include "support/GateMonListener.h"
#include "support/LogReader.h"
#include "support/SkypeStandIn.h"
#include "support/TempGatewayEnv.h"
#include "support/TempFolder.h"
#include "tests/host/HostProgram.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::readLog;
using testsupport::waitForLogText;
using vt_test::GateMonListener;

using hosttest::kDeadline;
using hosttest::kProgram;

// What one record says about the Skype side (copied out: the record is packed).
struct SkypeView {
    std::uint32_t code;
    std::uint32_t flags;
    int balance;
    int channel;
    std::string user;
};

SkypeView viewOf(const GATEMONMSG& record)
{
    return {record.skypeState & GMS_CODE_MASK, record.skypeState & GMS_FLAGS_MASK, record.balance, record.channel,
            gateMonText(record.skypeUser)};
}

// Channel 7 of the prefix "VelmarGW", whose Skype client is the stand-in, with both state readers listening
// and a PBX that never answers (the SIP side plays no part here).
class ChannelSkypeProcessThreads : public ::testing::Test {
protected:
    ChannelSkypeProcessThreads() : env("velmargw07")
    {
        env.createGatewayFolders();
        // The account's registry names the client program.
        std::filesystem::create_directories(env.configHome() / "velmar");
        vt_test::writeFileBytes((env.configHome() / "velmar" / "registry.ini").string(),
                                "[SOFTWARE\\Skype\\Phone]\nSkypePath=" + skypeProgram() + "\n");
        testsupport::writeChannel7Configuration(env, closedPbx.port(), monitor.port(), service.port());
    }

    std::filesystem::path logPath() const { return env.channelDataFolder() / "VelmarTolvane.log"; }

    void ctl(const std::vector<std::string>& args)
    {
        const ProgramResult result = skypectl(args);
        ASSERT_EQ(result.exitCode, 0) << args.front() << ": " << result.err;
    }

    void acceptReaders()
    {
        ASSERT_TRUE(service.accept(kDeadline)) << readLog(logPath());
        ASSERT_TRUE(monitor.accept(kDeadline)) << readLog(logPath());
    }

    // Reads `reader`'s records until one carries the channel state `code` (and the user-status `flags`
    // when given); every record read on the way (hello records, which change nothing, left out) goes to
    // `seen`.
    static std::optional<SkypeView> readUntil(GateMonListener& reader, std::uint32_t code,
                                              std::vector<SkypeView>* seen = nullptr,
                                              std::optional<std::uint32_t> flags = std::nullopt)
    {
        for (;;) {
            const std::optional<GATEMONMSG> record = reader.next(kDeadline);
            if (!record)
                return std::nullopt;
            if (record->skypeState == 0 && record->sipState == 0)
                continue;
            const SkypeView view = viewOf(*record);
            if (seen)
                seen->push_back(view);
            if (view.code == code && (!flags || view.flags == *flags))
                return view;
        }
    }

    // Both readers come to a record with `code` (and `flags` when given); the service's is returned (both
    // must agree).
    std::optional<SkypeView> bothSee(std::uint32_t code, std::optional<std::uint32_t> flags = std::nullopt)
    {
        const std::optional<SkypeView> fromService = readUntil(service, code, nullptr, flags);
        const std::optional<SkypeView> fromMonitor = readUntil(monitor, code, nullptr, flags);
        EXPECT_TRUE(fromService.has_value()) << "service never saw " << code << "\n" << readLog(logPath());
        EXPECT_TRUE(fromMonitor.has_value()) << "monitor never saw " << code << "\n" << readLog(logPath());
        if (!fromService || !fromMonitor)
            return std::nullopt;
        EXPECT_EQ(fromService->flags, fromMonitor->flags);
        EXPECT_EQ(fromService->balance, fromMonitor->balance);
        EXPECT_EQ(fromService->user, fromMonitor->user);
        return fromService;
    }

    void expectEndedCleanly(ChildProcess& channel) { testsupport::expectEndedCleanly(channel, logPath()); }

    TempGatewayEnv env;
    vt_test::RefusingPort closedPbx;
    GateMonListener monitor;
    GateMonListener service;
    SkypeStandIn client;
};

TEST_F(ChannelSkypeProcessThreads, AcceptsTheExpectedUserAndFollowsTheClientThroughACrash)
{
    ctl({"login", "Chan.User07"});
    ASSERT_TRUE(client.start());
    ctl({"credit", "1234"});
    ChildProcess channel(kProgram, {"run"});
    acceptReaders();

    // Attached and accepted: "logged in" with the user (as the account's settings hold it), the credit and
    // the client's user status.
    std::optional<SkypeView> loggedIn = bothSee(GMS_LOGGED_IN);
    ASSERT_TRUE(loggedIn.has_value());
    EXPECT_EQ(loggedIn->user, "chan.user07");
    EXPECT_EQ(loggedIn->balance, 1234);
    EXPECT_EQ(loggedIn->flags, GMS_FLAG_ONLINE);
    EXPECT_EQ(loggedIn->channel, 7);
    const std::string log = readLog(logPath());
    EXPECT_NE(log.find(" - expected Skype user: [chan.user07]"), std::string::npos) << log;
    EXPECT_NE(log.find("Expected Skype user logged in: [chan.user07]"), std::string::npos) << log;

    // Each user-status change repeats "logged in" with its flag and the credit read afresh.
    ctl({"credit", "2500"});
    ctl({"status", "away"});
    loggedIn = bothSee(GMS_LOGGED_IN, GMS_FLAG_AWAY);
    ASSERT_TRUE(loggedIn.has_value());
    EXPECT_EQ(loggedIn->user, "chan.user07");
    EXPECT_EQ(loggedIn->balance, 2500);

    // The client dies: the attachment is lost and the user-status flags go with it.
    client.kill();
    const std::optional<SkypeView> lost = bothSee(GMS_ATTACH_LOST);
    ASSERT_TRUE(lost.has_value());
    EXPECT_EQ(lost->flags, 0u);

    // Started again without a login, the client signs the saved user in; the channel attaches again and
    // accepts it.
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(bothSee(GMS_ATTACHING).has_value());
    const std::optional<SkypeView> back = bothSee(GMS_LOGGED_IN);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->user, "chan.user07");
    EXPECT_EQ(back->flags, GMS_FLAG_ONLINE);
    EXPECT_TRUE(channel.running());

    // Stopping the channel closes its client and tells both readers the channel is gone.
    channel.signal(SIGTERM);
    expectEndedCleanly(channel);
    EXPECT_EQ(client.waitForExit(), 0);
    for (GateMonListener* reader : {&service, &monitor}) {
        SCOPED_TRACE(reader == &service ? "service" : "monitor");
        const GateMonListener::Rest rest = reader->readToEnd(kDeadline);
        EXPECT_TRUE(rest.closed);
        ASSERT_FALSE(rest.records.empty());
        const std::uint32_t last = rest.records.back().skypeState;
        EXPECT_EQ(last, GMS_ATTACH_LOST);
    }
}

TEST_F(ChannelSkypeProcessThreads, AnotherSignedInUserIsNeverAccepted)
{
    // The account expects alice; by the time its client starts, bob has signed in on it.
    ctl({"login", "alice"});
    ChildProcess channel(kProgram, {"run"});
    acceptReaders();
    ASSERT_TRUE(waitForLogText(logPath(), " - expected Skype user: [alice]", kDeadline)) << readLog(logPath());
    ctl({"login", "bob"});
    ASSERT_TRUE(client.start());

    // The client appears and the channel attaches, but bob is turned away.
    std::vector<SkypeView> seen;
    ASSERT_TRUE(readUntil(service, GMS_ATTACHING, &seen).has_value()) << readLog(logPath());
    ASSERT_TRUE(waitForLogText(logPath(), "An early Skype user attempted to login: [bob]", kDeadline))
        << readLog(logPath());
    // A status change asks again (still bob); then a logout, which before acceptance reports "initialising".
    // Any acceptance of bob would have been reported before that.
    ctl({"status", "online"});
    ctl({"logout"});
    ASSERT_TRUE(readUntil(service, GMS_INITIALIZING, &seen).has_value()) << readLog(logPath());
    for (const SkypeView& view : seen) {
        EXPECT_NE(view.code, GMS_LOGGED_IN);
        EXPECT_EQ(view.user, "");
    }
    const std::string log = readLog(logPath());
    EXPECT_EQ(log.find("Expected Skype user logged in"), std::string::npos) << log;
    EXPECT_TRUE(channel.running());

    channel.signal(SIGTERM);
    expectEndedCleanly(channel);
}

TEST_F(ChannelSkypeProcessThreads, ALoginRacingTheClientsStartSignsTheUserIn)
{
    ctl({"login", "chan.user07"});
    ChildProcess channel(kProgram, {"run"});
    acceptReaders();
    ASSERT_TRUE(waitForLogText(logPath(), " - expected Skype user: [chan.user07]", kDeadline)) << readLog(logPath());
    const std::string sharedXml = (env.configHome() / "Skype" / "shared.xml").string();

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The user no longer signs in by itself: only the login started beside the client can sign it in.
        vt_test::writeFileBytes(sharedXml, "<config><default>chan.user07</default>"
                                           "<savecredentials>0</savecredentials></config>\n");
        ProgramResult login;
        std::thread loginBeside([&] { login = skypectl({"login", "chan.user07"}); });
        const bool started = client.start();
        loginBeside.join();
        ASSERT_TRUE(started);
        ASSERT_EQ(login.exitCode, 0) << login.err;

        const std::optional<SkypeView> loggedIn = bothSee(GMS_LOGGED_IN);
        ASSERT_TRUE(loggedIn.has_value());
        EXPECT_EQ(loggedIn->user, "chan.user07");
        EXPECT_EQ(loggedIn->flags, GMS_FLAG_ONLINE);

        ASSERT_EQ(client.stop(), 0);
        ASSERT_TRUE(bothSee(GMS_ATTACH_LOST).has_value());
    }

    channel.signal(SIGTERM);
    expectEndedCleanly(channel);
}

} // namespace
