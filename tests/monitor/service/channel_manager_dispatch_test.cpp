/*
 * Tests how the channel manager acts on the state records that channels send. A table of cases
 * feeds one record, sometimes after an earlier one, into onStateMessage. Each case then checks the
 * notifier's list of Skype user registrations and withdrawals, channel 3's current user, whether
 * channel 3 was disabled and stopped, and how many records reached the main window. Further tests
 * cover reading the configured user again on a hello, withdrawing an old name before a new one,
 * removing a channel for good, and cutting a 40-byte unterminated name. Every test builds its own
 * DispatchRig, so no manager state passes from one test to the next.
 */
#include "channel/state/GateMonMsg.h"
#include "monitor/service/manager/TolvaneMgr.h"
#include "monitor/service/channels/TolvaneObj.h"
#include "support/WaitUntil.h"
#include "support/monitor/ManagerRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace monitor;
using vt_test::FakeChannelScript;
using vt_test::GatewayConfigWriter;
using vt_test::ManagerRig;
using vt_test::stateMessage;

namespace {

// Thirty-nine bytes: the longest name that still leaves room for a terminator in the 40-byte name
// field that the last test fills completely.
const std::string kUser39 = std::string(39, 'u');

// A manager with channel 3 (configured Skype user "alice" from its logon) and channel 5 (none known).
class DispatchRig {
public:
    // In service mode no window is attached, so no record can reach the state queue and those
    // cases expect zero window messages. In window mode the rig serves as the window owner, and
    // its stateQueue collects what the manager forwards.
    explicit DispatchRig(bool serviceMode)
    {
        rig.installSkype();
        rig.writeTwoChannels(ManagerRig::baseConfig());
        CTolvaneMgr& manager = rig.make();
        if (!serviceMode)
            manager.attachWindow(&rig, &rig.stateQueue);
        EXPECT_TRUE(manager.init(serviceMode));
    }
    ManagerRig rig;
};

struct DispatchCase {
    const char* name;
    bool serviceMode;
    GATEMONMSG first;           // dispatched first (a registration to withdraw, for instance); channel 0: none
    GATEMONMSG record;          // the record under test
    std::vector<std::string> slaveList; // every record the notifier got, in order
    std::string currentUser;    // channel 3's current user afterwards
    bool disabledAndStopped;    // channel 3 disabled and stopped gracefully
    // Counts only the test's own records: records from the reachability checkers are filtered out
    // before the comparison.
    size_t windowMessages;      // what the main window got
    std::string configuredUser; // channel 3's configured Skype user
};

// The case by its name in test lists.
void PrintTo(const DispatchCase& c, std::ostream* out)
{
    *out << c.name;
}

class ChannelManagerDispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(ChannelManagerDispatch, ActsOnTheRecordByItsCodeFlagsAndSipState)
{
    const DispatchCase& c = GetParam();
    DispatchRig dispatch(c.serviceMode);
    CTolvaneMgr& manager = *dispatch.rig.manager;
    // Set before any dispatch, because the manager decides whether to register or withdraw a name
    // by comparing it with this configured user. The NoConfiguredUserListsNobody case passes an
    // empty one.
    manager.findChannel(3)->setConfiguredSkypeUser(c.configuredUser);
    // kNone has channel 0, so cases that need no preceding record skip this dispatch.
    if (c.first.channel != 0)
        manager.onStateMessage(c.first);
    manager.onStateMessage(c.record);

    const auto channel = manager.findChannel(3);
    ASSERT_TRUE(channel);
    EXPECT_EQ(dispatch.rig.slaveList.entries(), c.slaveList);
    EXPECT_EQ(channel->currentSkypeUser(), c.currentUser);
    if (c.disabledAndStopped) {
        EXPECT_TRUE(channel->disabled());
        // The stop runs on the manager's stop worker, never on the dispatching thread.
        ASSERT_TRUE(testsupport::waitUntil([&] { return dispatch.rig.processes.counts(3).gracefulStops == 1; }));
        EXPECT_NE(dispatch.rig.processes.counts(3).gracefulStopThreads.at(0), std::this_thread::get_id());
    } else {
        EXPECT_FALSE(channel->disabled());
        EXPECT_EQ(dispatch.rig.processes.counts(3).gracefulStops, 0);
    }
    // The manager's reachability checkers report to the window too, beside the records of the test.
    const auto windowRecords = dispatch.rig.stateQueue.messages();
    // The checkers run on their own and may report at any moment, so their count varies between
    // runs. A record is skipped only when it has channel -1 and a reachable or unreachable code in
    // either state field. The checker-style case below uses GMS_SERVICE_RUNNING, so its record is
    // still counted.
    const auto fromReachabilityChecker = [](const GATEMONMSG& m) {
        const auto reachability = [](std::int64_t code) { return code == GMS_SERVER_REACHABLE || code == GMS_SERVER_UNREACHABLE; };
        return m.channel == -1 && (reachability(m.sipState) || reachability(m.skypeState));
    };
    EXPECT_EQ(std::count_if(windowRecords.begin(), windowRecords.end(), [&](const GATEMONMSG& m) { return !fromReachabilityChecker(m); }),
              static_cast<std::ptrdiff_t>(c.windowMessages));
}

const GATEMONMSG kNone = stateMessage(0, 0, 0);
// The usual first record: it registers alice ("+alice"), so that the case's record can be seen
// withdrawing her ("-alice") or leaving her listed.
const GATEMONMSG kAliceOnHook = stateMessage(3, 3, GMS_ON_HOOK | GMS_FLAG_ONLINE, "alice");

// In slaveList, "+name" is a registration and "-name" a withdrawal. For example, in
// DndWithdrawsTheNameRegistered the on-hook record lists the 39-byte user, and the DND record
// withdraws it and clears the current user. AccessDenied in the service disables and stops the
// channel but leaves alice listed, while the same code in the window is only forwarded (one window
// message).
const DispatchCase kDispatchCases[] = {
    {"LoggedInRegistersTheConfiguredUser", true, kNone, stateMessage(3, 3, GMS_LOGGED_IN | GMS_FLAG_ONLINE, "alice"), {"+alice"},
     "alice", false, 0, "alice"},
    {"AnotherUserIsNeverListed", true, kNone, stateMessage(3, 3, GMS_LOGGED_IN | GMS_FLAG_ONLINE, "mallory"), {},
     "mallory", false, 0, "alice"},
    {"AnotherUserWithdrawsTheConfiguredOne", true, kAliceOnHook,
     stateMessage(3, 3, GMS_ON_HOOK | GMS_FLAG_ONLINE, "mallory"), {"+alice", "-alice"}, "mallory", false, 0, "alice"},
    {"NoConfiguredUserListsNobody", true, kNone, stateMessage(3, 3, GMS_ON_HOOK | GMS_FLAG_ONLINE, "alice"), {}, "alice",
     false, 0, ""},
    {"TheConfiguredUserIsKnownWithoutRegardToCase", true, kNone,
     stateMessage(3, 3, GMS_ON_HOOK | GMS_FLAG_ONLINE, "Alice"), {"+Alice"}, "Alice", false, 0, "alice"},
    {"OnHookRegistersA39ByteUser", true, kNone, stateMessage(3, 3, GMS_ON_HOOK | GMS_FLAG_ONLINE, kUser39),
     {"+" + kUser39}, kUser39, false, 0, kUser39},
    {"DndWithdrawsTheNameRegistered", true, stateMessage(3, 3, GMS_ON_HOOK | GMS_FLAG_ONLINE, kUser39),
     stateMessage(3, 3, GMS_LOGGED_IN | GMS_FLAG_DND, kUser39), {"+" + kUser39, "-" + kUser39}, "", false, 0, kUser39},
    {"OnHookOfflineWithdraws", true, kAliceOnHook, stateMessage(3, 3, GMS_ON_HOOK), {"+alice", "-alice"}, "", false, 0, "alice"},
    {"FlagsOfAwayAndDndTogetherChangeNothing", true, kAliceOnHook, stateMessage(3, 3, GMS_TALKING | GMS_FLAG_DND | GMS_FLAG_AWAY),
     {"+alice"}, "alice", false, 0, "alice"},
    {"OfflineWithdraws", true, kAliceOnHook, stateMessage(3, 3, GMS_TALKING), {"+alice", "-alice"}, "", false, 0, "alice"},
    {"ConnectingWithdraws", true, kAliceOnHook, stateMessage(3, 3, GMS_TALKING | GMS_FLAG_CONNECTING), {"+alice", "-alice"}, "",
     false, 0, "alice"},
    {"AttachLostWithdraws", true, kAliceOnHook, stateMessage(3, 3, GMS_ATTACH_LOST | GMS_FLAG_ONLINE), {"+alice", "-alice"}, "",
     false, 0, "alice"},
    {"IncomingCallWithdraws", true, kAliceOnHook, stateMessage(3, 3, GMS_INCOMING_CALL | GMS_FLAG_ONLINE), {"+alice", "-alice"},
     "", false, 0, "alice"},
    {"CallingWithdraws", true, kAliceOnHook, stateMessage(3, 3, GMS_CALLING | GMS_FLAG_ONLINE), {"+alice", "-alice"}, "", false, 0, "alice"},
    {"ChannelStoppedWithdraws", true, kAliceOnHook, stateMessage(3, GMS_CHANNEL_STOPPED, GMS_ATTACH_LOST), {"+alice", "-alice"},
     "", false, 0, "alice"},
    {"TalkingOnlineChangesNothing", true, kAliceOnHook, stateMessage(3, 3, GMS_TALKING | GMS_FLAG_ONLINE), {"+alice"}, "alice",
     false, 0, "alice"},
    {"WithdrawWithNothingRegisteredSendsNoEmptyName", true, kNone, stateMessage(3, 3, GMS_ATTACH_LOST), {}, "", false, 0, "alice"},
    {"HelloChangesOnlyTheUserName", true, kAliceOnHook, stateMessage(3, 0, 0, "alice"), {"+alice"}, "alice", false, 0, "alice"},
    {"AccessDeniedInTheServiceDisablesAndStops", true, kAliceOnHook, stateMessage(3, 3, GMS_ACCESS_DENIED), {"+alice"}, "alice",
     true, 0, "alice"},
    {"NoSkypeSupportInTheServiceDisablesAndStops", true, kNone, stateMessage(3, 3, GMS_NO_SKYPE_SUPPORT | GMS_FLAG_ONLINE),
     {}, "", true, 0, "alice"},
    {"AccessDeniedInTheWindowIsShownOnly", false, kNone, stateMessage(3, 3, GMS_ACCESS_DENIED | GMS_FLAG_ONLINE), {}, "",
     false, 1, "alice"},
    {"TheWindowGetsEveryRecord", false, kNone, stateMessage(3, 3, GMS_LOGGED_IN | GMS_FLAG_ONLINE, "alice"), {"+alice"}, "alice",
     false, 1, "alice"},
    {"AnUnknownChannelGoesToTheWindowOnly", false, kNone, stateMessage(42, 3, GMS_LOGGED_IN | GMS_FLAG_ONLINE, "alice"), {},
     "", false, 1, "alice"},
    {"ACheckersRecordGoesToTheWindowOnly", false, kNone, stateMessage(-1, GMS_SERVICE_RUNNING, 0), {}, "", false, 1, "alice"},
};

// Each instance is named after its case's name, so a failure names the case.
INSTANTIATE_TEST_SUITE_P(Table, ChannelManagerDispatch, ::testing::ValuesIn(kDispatchCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The configured user comes from the account's own files, read again on a hello while none is known; the
// name the channel reports never becomes it.
TEST(ChannelManagerDispatchUsers, AHelloReadsTheConfiguredUserAgainAndNeverTakesItsName)
{
    DispatchRig dispatch(true);
    CTolvaneMgr& manager = *dispatch.rig.manager;
    // Channel 5 has no configured user after the load, so it is not usable.
    const auto channel = manager.findChannel(5);
    ASSERT_TRUE(channel);
    EXPECT_FALSE(channel->isUsable(true));
    // A hello reporting "carol" reads the account's files again, finds no user there, and does not
    // adopt the reported name.
    manager.onStateMessage(stateMessage(5, 0, 0, "carol"));
    EXPECT_EQ(channel->configuredSkypeUser(), "");
    EXPECT_FALSE(channel->isUsable(true));

    // The fake channel's files now hold carol. The next hello, although it reports dave, reads
    // carol from them and makes the channel usable.
    FakeChannelScript configured;
    configured.skypeUser = "carol";
    dispatch.rig.processes.script(5, configured);
    manager.onStateMessage(stateMessage(5, 0, 0, "dave"));
    EXPECT_EQ(channel->configuredSkypeUser(), "carol");
    EXPECT_TRUE(channel->isUsable(true));
    // Logging in as dave sets only the current user. Since dave is not the configured carol,
    // nothing is listed.
    manager.onStateMessage(stateMessage(5, 3, GMS_LOGGED_IN | GMS_FLAG_ONLINE, "dave"));
    EXPECT_EQ(channel->configuredSkypeUser(), "carol");
    EXPECT_EQ(channel->currentSkypeUser(), "dave");
    EXPECT_EQ(dispatch.rig.slaveList.entries(), std::vector<std::string>{});
}

TEST(ChannelManagerDispatchUsers, ANewNameWithdrawsTheOldOneFirst)
{
    DispatchRig dispatch(true);
    CTolvaneMgr& manager = *dispatch.rig.manager;
    // Two identical logins each register again ("+alice" twice), so a repeat is not suppressed.
    // "ALICE" counts as the configured user regardless of case, yet as a different spelling it
    // still withdraws "-alice" before listing "+ALICE".
    manager.onStateMessage(stateMessage(3, 3, GMS_LOGGED_IN | GMS_FLAG_ONLINE, "alice"));
    manager.onStateMessage(stateMessage(3, 3, GMS_LOGGED_IN | GMS_FLAG_ONLINE, "alice"));
    manager.onStateMessage(stateMessage(3, 3, GMS_LOGGED_IN | GMS_FLAG_ONLINE, "ALICE"));
    EXPECT_EQ(dispatch.rig.slaveList.entries(), (std::vector<std::string>{"+alice", "+alice", "-alice", "+ALICE"}));
}

TEST(ChannelManagerDispatchUsers, RemovingAChannelWithdrawsItsUserForGood)
{
    DispatchRig dispatch(false);
    CTolvaneMgr& manager = *dispatch.rig.manager;
    manager.onStateMessage(stateMessage(3, 3, GMS_LOGGED_IN | GMS_FLAG_ONLINE, "alice"));
    const auto channel = manager.findChannel(3);
    // Removal withdraws alice ("-alice"). The shared pointer keeps the channel object alive for
    // the call below.
    ASSERT_TRUE(manager.removeChannel(channel.get()));
    // A record that found the channel before its removal lists nobody again.
    channel->registerSkypeUser(stateMessage(3, 3, GMS_LOGGED_IN, "alice").skypeUser, &dispatch.rig.slaveList);
    EXPECT_EQ(dispatch.rig.slaveList.entries(), (std::vector<std::string>{"+alice", "-alice"}));
    EXPECT_FALSE(manager.findChannel(3));
}

// 38 ASCII bytes plus the two-byte UTF-8 "é" fill all 40 bytes. The listed name is the 38 'x'
// bytes, so the character is dropped whole rather than split.
TEST(ChannelManagerDispatchUsers, A40ByteNameWithoutTerminatorIsListedCutOnACharacterBoundary)
{
    DispatchRig dispatch(true);
    GATEMONMSG record = stateMessage(3, 3, GMS_LOGGED_IN | GMS_FLAG_ONLINE);
    // 38 ASCII bytes and a two-byte character: all 40 bytes used, no terminator.
    const std::string name = std::string(38, 'x') + "\xC3\xA9";
    std::memcpy(record.skypeUser, name.data(), 40);
    dispatch.rig.manager->findChannel(3)->setConfiguredSkypeUser(name);
    dispatch.rig.manager->onStateMessage(record);
    // AttachLost withdraws the name, giving the second record.
    dispatch.rig.manager->onStateMessage(stateMessage(3, 3, GMS_ATTACH_LOST));
    const auto records = dispatch.rig.slaveList.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(gateMonText(records[0].skypeName), std::string(38, 'x'));
    // The withdrawal carries exactly the same 40 name bytes as the registration, so the notifier
    // can match the two.
    EXPECT_EQ(std::memcmp(records[0].skypeName, records[1].skypeName, 40), 0);
    EXPECT_EQ(records[0].registered, 1);
    EXPECT_EQ(records[1].registered, 0);
}

} // namespace
