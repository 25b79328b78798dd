/*
 * Tests CTolvaneMgr::serviceRun: the after-boot delay, starting the master first, the waits that
 * follow each channel's restart factor, where a stop request is seen, and the end when every
 * channel is disabled. It also tests resetting the all-channels event, refusing to run without
 * Skype or usable channels, and how stopAllChannels stops channels gracefully or by force. A
 * FakeRunLoopClock writes each wait into the rig's journal beside the restarts, and it sets the
 * stop event at a chosen wait. Each case's journal is therefore the exact timeline of the run.
 */
#include "common/SyncStop.h"
#include "monitor/service/service/ServiceStatus.h"
#include "monitor/service/manager/TolvaneMgr.h"
#include "support/LogCapture.h"
#include "support/monitor/ManagerRig.h"
#include "support/LogReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

using namespace monitor;
using vt_test::FakeChannelScript;
using vt_test::GatewayConfigWriter;
using vt_test::ManagerRig;

namespace {

// A channel whose section is valid.
void writeChannel(GatewayConfigWriter& writer, int index, int account)
{
    // Account 3 gets AuthUser user3 and port 6006. Distinct ports and IDs for each account mean no
    // load conflict disables a channel.
    ManagerRig::writeChannel(writer, index, account, "user" + std::to_string(account), 6000 + 2 * account);
}

// A known Skype user makes the channel usable; the refusal test shows that without one, no channel
// is available. The factors are what the fake channel reports on its restarts.
FakeChannelScript startable(std::vector<int> factors = {})
{
    FakeChannelScript script;
    script.skypeUser = "skype.user";
    script.factors = std::move(factors);
    return script;
}

struct RunLoopCase {
    const char* name;
    int autoStartInitDelay;
    std::uint64_t sinceBootMs;
    int masterChannel;
    std::vector<int> accounts;
    std::map<int, FakeChannelScript> scripts; // by account; others are startable with factor 0
    // The clock sets the stop event at this wait, counted from 1.
    int stopAtWait;                          // 0: no stop
    std::vector<std::string> journal;        // after the logons
    const char* infoLine;                    // an info line the case must log, or null
    bool stopRequested;                      // the loop ends by the stop event (else: all disabled)
};

// The case by its name in test lists.
void PrintTo(const RunLoopCase& c, std::ostream* out)
{
    *out << c.name;
}

class ChannelManagerRunLoop : public ::testing::TestWithParam<RunLoopCase> {};

TEST_P(ChannelManagerRunLoop, FollowsItsTimingAndSeesTheStopWhereItComes)
{
    const RunLoopCase& c = GetParam();
    ManagerRig rig;
    rig.installSkype();
    GatewayConfigWriter config = ManagerRig::baseConfig();
    config.set("AutoStartInitDelay", c.autoStartInitDelay);
    if (c.masterChannel > 0)
        config.set("MasterChannel", c.masterChannel);
    for (size_t i = 0; i < c.accounts.size(); ++i)
        writeChannel(config, static_cast<int>(i), c.accounts[i]);
    rig.writeConfig(config);
    for (int account : c.accounts) {
        const auto scripted = c.scripts.find(account);
        // Accounts without a script get startable() with no factors.
        rig.processes.script(account, scripted != c.scripts.end() ? scripted->second : startable());
    }
    vt_test::FakeRunLoopClock clock(rig.journal, c.sinceBootMs);
    platform::ManualResetEvent stopEvent;
    if (c.stopAtWait > 0)
        clock.stopAtWait(stopEvent, c.stopAtWait);
    CTolvaneMgr& manager = rig.make(false, &clock);

    vt_test::LogCapture log;
    manager.serviceRun(stopEvent);

    std::vector<std::string> steps = rig.journal.steps();
    // The logons come from the load, not the loop, so they are dropped, leaving only the restarts
    // and waits that the case lists.
    steps.erase(std::remove_if(steps.begin(), steps.end(), [](const std::string& s) { return s.starts_with("logon"); }),
                steps.end());
    EXPECT_EQ(steps, c.journal);
    const auto infos = log.messages("Info");
    if (c.infoLine) {
        EXPECT_TRUE(testsupport::hasLine(infos, c.infoLine)) << c.infoLine;
    }
    // Exactly one of the two endings is logged: the stop-request warning or the all-disabled
    // error.
    EXPECT_EQ(testsupport::hasLine(log.messages("Warning"), "STOP request received, stopping channels"), c.stopRequested);
    EXPECT_EQ(testsupport::hasLine(log.messages("Error"),
                       "All channnels were disabled due to runtime conditions, gateway is stopping"),
              !c.stopRequested);
    EXPECT_TRUE(testsupport::hasLine(log.messages("Warning"), "Gateway service has now all channels stopped"));
    EXPECT_EQ(infos.back(), "Gateway service is shutting down");
    // Only pending stops: the wrapper reports the stopped service itself, once the process is done.
    const auto reports = rig.service.reports();
    ASSERT_FALSE(reports.empty());
    // Every report is pending with a 3000 ms hint; none reports the service as stopped.
    for (const auto& [state, hint] : reports) {
        EXPECT_EQ(state, SERVICE_STOP_PENDING);
        EXPECT_EQ(hint, 3000u);
    }
}

// Restarting such a channel disables it. When both channels are disabled, the loop ends on its own
// without a stop event, and with an error.
FakeChannelScript disabledByRestart()
{
    FakeChannelScript script = startable();
    script.disableOnRestart = true;
    return script;
}

// A factor unit costs five 200 ms waits, or one second. Channel 3's factor 7 gives "wait 200 x35"
// and channel 5's factor 1 gives "wait 200 x5". Channel 7's factor 7, the last of the pass, is
// replaced by the 5000 ms pass wait. That makes 35 + 5 + 1 = 41 waits, so the stop at wait 42
// falls on the first 200 ms wait after the second pass restarts channel 3.
const RunLoopCase kRunLoopCases[] = {
    {"RunningTenMinutesStartsAtOnce", 30, ManagerRig::kTenMinutes, -1, {3}, {}, 1,
     {"restart 3 #0", "wait 5000"}, nullptr, true},
    {"StartedSixtySecondsAgoWaitsNinetySeconds", 30, 60000, -1, {3}, {}, 2,
     {"wait 90000", "restart 3 #0", "wait 5000"}, "Gateway service is entering an after-boot delay of 90000 msec",
     true},
    {"MasterFirstThenEveryChannelInOrder", 30, ManagerRig::kTenMinutes, 5, {3, 5, 7}, {}, 1,
     {"restart 5 #0", "restart 3 #1", "restart 5 #2", "restart 7 #3", "wait 5000"}, "Master channel is [user5], starting it first",
     true},
    // 7 after a started Skype client, 1 after a started host alone, 0 otherwise; the last factor of a
    // pass gives way to the pass wait.
    {"FactorsGiveTheirWaitsAndTheLastIsUnused", 30, ManagerRig::kTenMinutes, -1, {3, 5, 7},
     {{3, startable({7})}, {5, startable({1})}, {7, startable({7})}}, 42,
     {"restart 3 #0", "wait 200 x35", "restart 5 #1", "wait 200 x5", "restart 7 #2", "wait 5000", "restart 3 #3",
      "wait 200"},
     nullptr, true},
    {"StopDuringTheAfterBootDelayStartsNothing", 30, 60000, 5, {3, 5}, {}, 1, {"wait 90000"}, nullptr, true},
    {"StopInTheMastersWaitStartsNothingMore", 30, ManagerRig::kTenMinutes, 5, {3, 5}, {{5, startable({7})}}, 1,
     {"restart 5 #0", "wait 200"}, nullptr, true},
    {"StopInAChannelsWaitStartsNothingMore", 30, ManagerRig::kTenMinutes, -1, {3, 5, 7}, {{5, startable({1})}}, 3,
     {"restart 3 #0", "restart 5 #1", "wait 200 x3"}, nullptr, true},
    {"StopInThePassWaitStartsNothingMore", 30, ManagerRig::kTenMinutes, -1, {3, 5}, {}, 1,
     {"restart 3 #0", "restart 5 #1", "wait 5000"}, nullptr, true},
    {"EveryChannelDisabledStopsTheGateway", 30, ManagerRig::kTenMinutes, -1, {3, 5},
     {{3, disabledByRestart()}, {5, disabledByRestart()}}, 0, {"restart 3 #0", "restart 5 #0"}, nullptr, false},
};

INSTANTIATE_TEST_SUITE_P(Table, ChannelManagerRunLoop, ::testing::ValuesIn(kRunLoopCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The event is set beforehand as if left set. onRestart samples its state at the moment channel 3
// restarts, and the stop at the first wait ends the loop.
TEST(ChannelManagerRunLoopEvent, TheAllChannelsEventLeftSetIsResetBeforeTheFirstStart)
{
    ManagerRig rig;
    rig.installSkype();
    GatewayConfigWriter config = ManagerRig::baseConfig();
    writeChannel(config, 0, 3);
    rig.writeConfig(config);
    SyncStopHandle allChannels;
    cmnGetSyncStop(0, CTolvaneMgr::kAllChannelsEventName, allChannels);
    ASSERT_TRUE(allChannels);
    allChannels->set();
    bool setAtStart = true;
    FakeChannelScript script = startable();
    script.onRestart = [&] { setAtStart = allChannels->isSet(); };
    rig.processes.script(3, script);
    platform::ManualResetEvent stopEvent;
    rig.clock.stopAtWait(stopEvent, 1);
    rig.make(false).serviceRun(stopEvent);

    EXPECT_FALSE(setAtStart);
    EXPECT_FALSE(allChannels->isSet());
}

TEST(ChannelManagerRunLoopRefusal, WithoutSkypeOrUsableChannelsTheServiceDoesNotRun)
{
    // Without Skype, the run is refused for that reason. With Skype, the default script knows no
    // Skype user, so no channel is usable. In both runs the journal shows the logon and no
    // restart.
    for (const bool skype : {false, true}) {
        ManagerRig rig;
        if (skype)
            rig.installSkype();
        GatewayConfigWriter config = ManagerRig::baseConfig();
        writeChannel(config, 0, 3);
        rig.writeConfig(config);
        rig.processes.script(3, FakeChannelScript{}); // logs on, but no Skype user is known
        platform::ManualResetEvent stopEvent;
        vt_test::LogCapture log;
        rig.make(false).serviceRun(stopEvent);
        EXPECT_EQ(log.messages("Error"),
                  std::vector<std::string>{skype ? "Gateway service cannot be started, no channels available"
                                                 : "Gateway service cannot be started, Skype not installed"});
        EXPECT_TRUE(rig.journal.steps() == std::vector<std::string>{"logon 3"});
    }
}

// The orderly stop of every channel, as the run loop ends it.
class ChannelManagerStopAll : public ::testing::Test {
protected:
    // Channel 3 never stops and channel 5 stops at once. The load runs in service mode, and the
    // journal is cleared afterwards, so the tests see only the steps of stopAllChannels.
    void SetUp() override
    {
        rig.installSkype();
        GatewayConfigWriter config = ManagerRig::baseConfig();
        writeChannel(config, 0, 3);
        writeChannel(config, 1, 5);
        rig.writeConfig(config);
        FakeChannelScript stubborn = startable();
        stubborn.neverStops = true;
        rig.processes.script(3, stubborn);
        rig.processes.script(5, startable());
        ASSERT_TRUE(rig.make(false).init(true));
        rig.journal.clear();
    }

    ManagerRig rig;
};

TEST_F(ChannelManagerStopAll, ChecksAChannelAHundredTimesThenLeavesItRunning)
{
    // With the all-channels event open, channels are asked to stop gracefully and then checked.
    // Channel 3 is checked 100 times with 99 sleeps of 200 ms between the checks, then left
    // running without a forced stop. Channel 5 stops at its first check.
    ASSERT_TRUE(rig.manager->openAllChannelsEvent());
    vt_test::LogCapture log;
    rig.manager->stopAllChannels();

    EXPECT_EQ(rig.processes.counts(3).statusChecks, 100);
    EXPECT_EQ(rig.processes.counts(5).statusChecks, 1);
    EXPECT_EQ(rig.journal.steps(), std::vector<std::string>{"sleep 200 x99"});
    EXPECT_EQ(log.messages("Info"), std::vector<std::string>{" - channel user5 stopped in 0 msec"});
    EXPECT_EQ(log.messages("Warning"), std::vector<std::string>{"Gateway service has now all channels stopped"});
    EXPECT_EQ(rig.processes.counts(3).forcedStops, 0);
    // One report after each check, one at the end: all of them pending.
    const auto reports = rig.service.reports();
    // 100 reports follow channel 3's checks, 1 follows channel 5's check, and 1 comes at the end:
    // 102.
    EXPECT_EQ(reports.size(), 102u);
    EXPECT_TRUE(std::all_of(reports.begin(), reports.end(), [](const auto& r) { return r.first == SERVICE_STOP_PENDING; }));
    SyncStopHandle allChannels;
    cmnGetSyncStop(0, CTolvaneMgr::kAllChannelsEventName, allChannels);
    ASSERT_TRUE(allChannels);
    EXPECT_FALSE(allChannels->isSet());
}

TEST_F(ChannelManagerStopAll, WithoutTheEventForcesEveryChannel)
{
    // Without openAllChannelsEvent, each channel is forced in order and never checked. Three
    // pending reports follow for the two channels.
    rig.manager->stopAllChannels();

    EXPECT_EQ(rig.journal.steps(), (std::vector<std::string>{"force 3", "force 5"}));
    EXPECT_EQ(rig.processes.counts(3).statusChecks, 0);
    const auto reports = rig.service.reports();
    EXPECT_EQ(reports.size(), 3u);
    EXPECT_TRUE(std::all_of(reports.begin(), reports.end(), [](const auto& r) { return r.first == SERVICE_STOP_PENDING; }));
}

} // namespace
