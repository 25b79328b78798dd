#include "channel/state/TolvaneMonSockComm.h"

#include "common/FileLogger.h"
#include "common/SyncStop.h"
#include "platform/NamedEvent.h"
#include "platform/TextCodec.h"

#include "support/GateMonListener.h"
#include "support/TempFolder.h"
#include "support/TempGatewayEnv.h"
#include "support/WaitUntil.h"
#include "tests/channel/state/StartedConnection.h"
#include "tests/channel/state/StopEventProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vt_test::GateMonListener;
using vt_test::sameRecord;

// Generous: a test that reaches it has failed, not run slowly.
using testsupport::kPatience;

constexpr const char* kAccount = "chanuser07";

struct Expected {
    std::int32_t sipState;
    std::uint32_t skypeState;
    std::int32_t balance;
    std::string skypeUser;
    std::string peer;
};

void expectRecord(const GATEMONMSG& record, const Expected& expected)
{
    // Copies: the packed fields may not be bound to references.
    const std::int32_t sipState = record.sipState;
    const std::uint32_t skypeState = record.skypeState;
    const std::int16_t channel = record.channel;
    const std::int32_t balance = record.balance;
    EXPECT_EQ(sipState, expected.sipState);
    EXPECT_EQ(skypeState, expected.skypeState);
    EXPECT_EQ(channel, 7);
    EXPECT_EQ(balance, expected.balance);
    EXPECT_EQ(gateMonText(record.skypeUser), expected.skypeUser);
    EXPECT_EQ(gateMonText(record.peer), expected.peer);
}

// Reads records until `done` holds for one of them, dropping each that repeats the one before it (the
// heartbeats between two changes). The records that changed something, in order.
std::vector<GATEMONMSG> changesUntil(GateMonListener& reader, const std::function<bool(const GATEMONMSG&)>& done)
{
    std::vector<GATEMONMSG> changes;
    const Clock::time_point end = Clock::now() + kPatience;
    while (Clock::now() < end) {
        const std::optional<GATEMONMSG> record = reader.next();
        if (!record)
            break;
        if (changes.empty() || !sameRecord(changes.back(), *record))
            changes.push_back(*record);
        if (done(*record))
            break;
    }
    return changes;
}

// A connection started towards a test reader, with the reader's first record read.
struct Connected : statetest::StartedConnection {
    explicit Connected(const char* skypeUser = nullptr) : StartedConnection(kAccount, skypeUser) {}
};

TEST(TolvaneMonSockCommThreads, ConnectsSendsTheCurrentRecordThenAHeartbeatEverySecond)
{
    Connected link;
    // The first record on a connection is the channel's current one, so the reader can place it.
    expectRecord(link.first, {GMS_SIP_CONNECTING, GMS_INITIALIZING, 0, "", ""});

    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 3; ++i) {
        const std::optional<GATEMONMSG> heartbeat = link.reader.next();
        ASSERT_TRUE(heartbeat.has_value());
        EXPECT_TRUE(sameRecord(*heartbeat, link.first));
    }
    // Three heartbeats a second apart: not a flood. Only a lower bound, which a slow machine cannot break.
    EXPECT_GE(Clock::now() - start, 2s);
}

TEST(TolvaneMonSockCommThreads, EveryChangeIsSentAtOnceAndInOrder)
{
    Connected link;
    link.comm.setSkypeUser("chanuser07");
    // Quicker than any heartbeat: only records sent at once show every step.
    link.comm.update(GMS_SIP_REGISTERED, 0, nullptr, 0);
    link.comm.update(0, GMS_INCOMING_CALL | GMS_FLAG_ONLINE, "alice \xE2\x82\xAC", 250);
    link.comm.update(0, GMS_TALKING | GMS_FLAG_ONLINE, "not a peer", 250);
    link.comm.update(0, GMS_CALLING | GMS_FLAG_AWAY, "bob", 120);
    link.comm.update(GMS_SIP_NOT_REGISTERED, 0, "ignored", 99);

    std::vector<GATEMONMSG> changes = changesUntil(link.reader, [](const GATEMONMSG& r) {
        return r.sipState == GMS_SIP_NOT_REGISTERED;
    });
    // Heartbeats of the starting state may come before the first change.
    while (!changes.empty() && sameRecord(changes.front(), link.first))
        changes.erase(changes.begin());

    const std::vector<Expected> expected = {
        {GMS_SIP_REGISTERED, GMS_INITIALIZING, 0, "chanuser07", ""},
        {GMS_SIP_REGISTERED, GMS_INCOMING_CALL | GMS_FLAG_ONLINE, 250, "chanuser07", "alice \xE2\x82\xAC"},
        {GMS_SIP_REGISTERED, GMS_TALKING | GMS_FLAG_ONLINE, 250, "chanuser07", "alice \xE2\x82\xAC"},
        {GMS_SIP_REGISTERED, GMS_CALLING | GMS_FLAG_AWAY, 120, "chanuser07", "bob"},
        {GMS_SIP_NOT_REGISTERED, GMS_CALLING | GMS_FLAG_AWAY, 120, "chanuser07", "bob"},
    };
    ASSERT_EQ(changes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        expectRecord(changes[i], expected[i]);
    }
}

TEST(TolvaneMonSockCommThreads, UserStatusBeforeAnyStateCodeKeepsTheRegistration)
{
    Connected link;
    link.comm.update(GMS_SIP_REGISTERED, 0, nullptr, 0);
    // The Skype status reports flags, or none, before it has reported any state code.
    link.comm.update(0, GMS_FLAG_ONLINE, nullptr, 50);
    link.comm.update(0, 0, nullptr, 60);

    const std::vector<GATEMONMSG> changes =
        changesUntil(link.reader, [](const GATEMONMSG& r) { return r.balance == 60; });
    ASSERT_FALSE(changes.empty());
    expectRecord(changes.back(), {GMS_SIP_REGISTERED, GMS_INITIALIZING, 60, "", ""});

    // A reader that connects anew learns the registration from its first record.
    link.reader.closeConnection();
    link.comm.update(0, GMS_FLAG_DND, nullptr, 70); // fails on the closed connection and drops it
    link.comm.update(0, GMS_FLAG_DND, nullptr, 70);
    ASSERT_TRUE(link.reader.accept());
    const std::optional<GATEMONMSG> first = link.reader.next();
    ASSERT_TRUE(first.has_value());
    expectRecord(*first, {GMS_SIP_REGISTERED, GMS_INITIALIZING | GMS_FLAG_DND, 70, "", ""});
}

TEST(TolvaneMonSockCommThreads, HelloNamesTheSkypeUserOncePerConnection)
{
    Connected link("chanuser07");
    link.comm.update(GMS_SIP_REGISTERED, GMS_LOGGED_IN | GMS_FLAG_ONLINE, nullptr, 250);

    const auto isHello = [](const GATEMONMSG& r) { return r.sipState == 0 && r.skypeState == 0; };
    int hellos = 0;
    for (int i = 0; i < 5; ++i) {
        const std::optional<GATEMONMSG> record = link.reader.next();
        ASSERT_TRUE(record.has_value());
        if (isHello(*record)) {
            ++hellos;
            // The current record in all else: it changes nothing at the reader but the user name.
            expectRecord(*record, {0, 0, 250, "chanuser07", ""});
        }
    }
    EXPECT_EQ(hellos, 1);

    // A new connection gets its own hello.
    link.reader.closeConnection();
    link.comm.update(0, GMS_LOGGED_IN | GMS_FLAG_AWAY, nullptr, 250);
    link.comm.update(0, GMS_LOGGED_IN | GMS_FLAG_AWAY, nullptr, 250);
    ASSERT_TRUE(link.reader.accept());
    const std::vector<GATEMONMSG> changes = changesUntil(link.reader, isHello);
    ASSERT_FALSE(changes.empty());
    EXPECT_TRUE(isHello(changes.back()));
}

TEST(TolvaneMonSockCommThreads, WithoutASkypeUserNoHelloIsSent)
{
    Connected link;
    for (int i = 0; i < 4; ++i) {
        const std::optional<GATEMONMSG> record = link.reader.next();
        ASSERT_TRUE(record.has_value());
        EXPECT_TRUE(sameRecord(*record, link.first));
    }
}

TEST(TolvaneMonSockCommThreads, AReaderThatClosesCostsOnlyItsConnection)
{
    Connected link;
    link.reader.closeConnection();
    // Sending to a closed reader raises no SIGPIPE: this process, whose SIGPIPE is not ignored, lives on.
    for (int i = 0; i < 20; ++i)
        link.comm.update(0, GMS_ON_HOOK, nullptr, i);

    ASSERT_TRUE(link.reader.accept());
    const std::optional<GATEMONMSG> first = link.reader.next();
    ASSERT_TRUE(first.has_value());
    expectRecord(*first, {GMS_SIP_CONNECTING, GMS_ON_HOOK, 19, "", ""});
}

// How long this thread has run and waited to run, by the scheduler's own count. Of the time a call takes, what
// goes beyond these the thread spent asleep in it: waiting for something, not for the computer.
std::chrono::nanoseconds scheduledTime()
{
    std::ifstream stat("/proc/thread-self/schedstat");
    long long running = 0;
    long long waitingToRun = 0;
    stat >> running >> waitingToRun;
    return std::chrono::nanoseconds(running + waitingToRun);
}

TEST(TolvaneMonSockCommThreads, AReaderThatStopsReadingIsDroppedAndRecordsStayWhole)
{
    GateMonListener reader(4096);
    CTolvaneMonSockComm comm(kAccount);
    comm.start("monitor", reader.port(), 0, "127.0.0.1");
    ASSERT_TRUE(reader.accept());

    // The reader takes nothing: its buffers fill, a send cannot finish, and the channel drops the
    // connection instead of leaving the stream out of step. It then reconnects. The threads that report
    // changes (the SIP dialog thread among them) never wait for the reader meanwhile, not even once per
    // full buffer: only the connection's own thread spends the second a send may wait.
    const Clock::time_point end = Clock::now() + kPatience;
    // A busy computer may hold an update up for as long as it likes; an update that waited for the reader
    // would sleep for up to the second a send may wait.
    int updates = 0;
    Clock::duration longestAsleep{};
    while (!reader.pending() && Clock::now() < end) {
        const Clock::time_point before = Clock::now();
        const std::chrono::nanoseconds scheduledBefore = scheduledTime();
        comm.update(0, GMS_TALKING, nullptr, ++updates);
        longestAsleep = std::max(longestAsleep, (Clock::now() - before) - (scheduledTime() - scheduledBefore));
    }
    ASSERT_TRUE(reader.pending());
    EXPECT_LT(longestAsleep, 300ms);

    const GateMonListener::Rest rest = reader.readToEnd();
    EXPECT_TRUE(rest.closed);
    ASSERT_FALSE(rest.records.empty());
    for (const GATEMONMSG& record : rest.records)
        ASSERT_TRUE(record.channel == 7); // every record read whole and in step

    ASSERT_TRUE(reader.accept());
    comm.update(0, GMS_ON_HOOK, nullptr, -5);
    const std::vector<GATEMONMSG> changes =
        changesUntil(reader, [](const GATEMONMSG& r) { return r.balance == -5; });
    ASSERT_FALSE(changes.empty());
    expectRecord(changes.back(), {GMS_SIP_CONNECTING, GMS_ON_HOOK, -5, "", ""});
}

TEST(TolvaneMonSockCommThreads, CloseSendsALastRecordThatTheAttachmentIsLost)
{
    Connected link;
    link.comm.setSkypeUser("chanuser07");
    link.comm.update(GMS_SIP_REGISTERED, GMS_LOGGED_IN | GMS_FLAG_ONLINE, nullptr, 250);
    link.comm.update(0, GMS_CALLING | GMS_FLAG_ONLINE, "bob", 250);
    link.comm.close();

    const GateMonListener::Rest rest = link.reader.readToEnd();
    EXPECT_TRUE(rest.closed);
    EXPECT_EQ(rest.strayBytes, 0u);
    ASSERT_FALSE(rest.records.empty());
    expectRecord(rest.records.back(), {GMS_SIP_REGISTERED, GMS_ATTACH_LOST, 0, "chanuser07", "bob"});

    // Closing without a connection sends nothing and harms nothing.
    link.comm.close();
}

// The log file's text as UTF-8.
std::string logText(const std::string& path)
{
    const std::string bytes = vt_test::readFileBytes(path);
    return platform::utf16ToUtf8(platform::leBytesToUtf16(bytes.size() >= 2 ? bytes.substr(2) : bytes));
}

using statetest::stopEventSet;

TEST(TolvaneMonSockCommThreads, AServiceConnectionThatCannotConnectStopsItsChannel)
{
    TempGatewayEnv env("VelmarGW07");
    vt_test::TempFolder folder;
    const std::string log = folder.file("channel.log");
    logger()->createLogfile(log.c_str(), "all");
    vt_test::RefusingPort nobody;

    {
        CTolvaneMonSockComm gateway("VelmarGW07");
        gateway.start("gateway", nobody.port(), 1, "127.0.0.1");
        testsupport::waitUntil([] { return stopEventSet("velmargw07"); }, kPatience);
    }
    logger()->close();

    EXPECT_TRUE(stopEventSet("velmargw07")); // the channel's own event, named in lower case
    const std::string expected = "Error   : Connection to gateway [127.0.0.1:" + std::to_string(nobody.port()) +
                                 "] has been lost, channel autoshutdown procedure initiated!";
    EXPECT_NE(logText(log).find(expected), std::string::npos) << logText(log);
}

TEST(TolvaneMonSockCommThreads, AMonitorConnectionOnlyRetries)
{
    TempGatewayEnv env("VelmarGW07");
    vt_test::RefusingPort nobody;
    {
        CTolvaneMonSockComm monitor("VelmarGW07");
        monitor.start("monitor", nobody.port(), 0, "127.0.0.1");
        // Several failed attempts; a slower machine only makes fewer.
        std::this_thread::sleep_for(3500ms);
    }
    EXPECT_FALSE(stopEventSet("velmargw07"));
}

} // namespace
