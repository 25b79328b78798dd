/*
 * Stress-tests the manager's threading and its service run loop. In the first test, six threads
 * send random state records and one thread plays the run loop over the listed channels. Meanwhile
 * the main thread adds and removes channels 300 times, each added channel with a
 * DispatchingListener thread of its own. The test then checks that the fake processes report no
 * overlap and that each user's last slave-list entry is a withdrawal. The second test runs
 * serviceRun on its own thread and measures how soon it returns after the stop event is set.
 */
#include "channel/state/GateMonMsg.h"
#include "monitor/service/listeners/IChannelStateListener.h"
#include "monitor/service/manager/IRunLoopClock.h"
#include "monitor/service/manager/TolvaneMgr.h"
#include "monitor/service/channels/TolvaneObj.h"
#include "support/WaitUntil.h"
#include "support/monitor/ManagerRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace monitor;
using vt_test::FakeChannelScript;
using vt_test::GatewayConfigWriter;
using vt_test::ManagerRig;
using vt_test::stateMessage;

namespace {

std::string userOf(int account)
{
    return "skype" + std::to_string(account);
}

// A channel's state connection as the manager sees it: a thread that hands the channel's records to the
// dispatcher until the channel lets it go.
class DispatchingListener final : public IChannelStateListener {
public:
    // The thread starts in the member initialiser and reads m_stop, which is declared before
    // m_thread and so is already constructed; the four codes repeat in order.
    DispatchingListener(CTolvaneMgr& manager, int account)
        : m_thread([this, &manager, account] {
              const std::uint32_t codes[] = {GMS_LOGGED_IN | GMS_FLAG_ONLINE, GMS_ON_HOOK | GMS_FLAG_ONLINE,
                                             GMS_INCOMING_CALL | GMS_FLAG_ONLINE, GMS_TALKING | GMS_FLAG_DND};
              for (unsigned i = 0; !m_stop; ++i)
                  manager.onStateMessage(stateMessage(account, 3, codes[i % 4], userOf(account)));
          })
    {
    }
    // Joining here means no record from this listener reaches the manager once the channel has
    // destroyed it.
    ~DispatchingListener() override
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(ChannelManagerThreads, DispatchFromManyThreadsWhileChannelsComeAndGo)
{
    ManagerRig rig;
    rig.installSkype();
    rig.writeConfig(ManagerRig::baseConfig());
    for (int account = 1; account <= 6; ++account) {
        FakeChannelScript script;
        script.skypeUser = userOf(account);
        script.factors = {7, 1, 0};
        script.operationTime = std::chrono::milliseconds(1);
        rig.processes.script(account, script);
    }
    CTolvaneMgr& manager = rig.make(false);
    ASSERT_TRUE(manager.init(true));
    manager.attachWindow(nullptr, &rig.stateQueue);

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // Dispatchers of every kind of record, for channels that may or may not be listed at the moment.
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            const std::uint32_t codes[] = {GMS_LOGGED_IN | GMS_FLAG_ONLINE, GMS_ON_HOOK | GMS_FLAG_AWAY,
                                           GMS_ATTACH_LOST,                 GMS_CALLING | GMS_FLAG_ONLINE,
                                           GMS_ACCESS_DENIED,               GMS_NO_SKYPE_SUPPORT | GMS_FLAG_ONLINE,
                                           0};
            while (!stop) {
                // Accounts 0 to 6: account 0 is never listed and the others come and go, so
                // records arrive for both listed and unlisted channels; code 0 is sent with 0 in
                // place of 3.
                const int account = static_cast<int>(random() % 7);
                const std::uint32_t code = codes[random() % 7];
                manager.onStateMessage(stateMessage(account, code == 0 ? 0 : 3, code, userOf(account)));
            }
        });
    }
    // The run loop's calls on the listed channels.
    threads.emplace_back([&] {
        // startIndex grows by one at each restartIfNeeded call and is never reset.
        int startIndex = 0;
        while (!stop) {
            for (const auto& channel : manager.channels()) {
                channel->process()->restartIfNeeded(startIndex++);
                channel->process()->getProcessStatus();
            }
            manager.countUsableChannels();
        }
    });

    std::mt19937 random(42);
    // Each round toggles a random account: a listed one is removed, while an unlisted one is
    // built, logged on, given its listener and added, on its own even port from 6002 to 6012.
    for (int round = 0; round < 300; ++round) {
        const int account = 1 + static_cast<int>(random() % 6);
        if (const auto listed = manager.findChannel(account)) {
            ASSERT_TRUE(manager.removeChannel(listed.get()));
            continue;
        }
        auto channel = std::make_shared<CTolvaneObj>(manager, rig.processes.factory());
        channel->account = account;
        channel->authUser = "user" + std::to_string(account);
        channel->localPort = 6000 + 2 * account;
        ASSERT_TRUE(channel->logon(false));
        channel->setStateListener(std::make_unique<DispatchingListener>(manager, account));
        ASSERT_TRUE(manager.addChannel(channel));
    }
    // Every channel is removed before the dispatchers stop, so these removals also race with
    // incoming records.
    for (const auto& channel : manager.channels())
        ASSERT_TRUE(manager.removeChannel(channel.get()));
    stop = true;
    for (auto& thread : threads)
        thread.join();
    manager.shutdown();

    EXPECT_FALSE(rig.processes.overlapSeen());
    // Every user was withdrawn last: no record that was in flight at a removal listed its user again.
    std::map<std::string, std::string> last;
    // Each entry is a sign followed by the user; later entries overwrite earlier ones in the map,
    // so it ends up holding each user's last sign.
    for (const auto& entry : rig.slaveList.entries())
        last[entry.substr(1)] = entry.substr(0, 1);
    EXPECT_FALSE(last.empty());
    for (const auto& [name, sign] : last)
        EXPECT_EQ(sign, "-") << name;
    EXPECT_FALSE(rig.stateQueue.messages().empty());
}

TEST(ChannelManagerThreads, ServiceRunEndsWithinASliceOfTheStopPlusTheChannelsStop)
{
    monitor::CRunLoopClock clock;
    // The test needs the computer up for at least 130000 ms by the clock the manager reads, and
    // skips otherwise.
    if (clock.sinceBootMs() < 130000)
        GTEST_SKIP() << "the computer started less than the after-boot delay ago";
    ManagerRig rig;
    rig.installSkype();
    GatewayConfigWriter config = ManagerRig::baseConfig();
    config.set("AutoStartInitDelay", 0);
    for (int account : {3, 5}) {
        // Accounts 3 and 5 are written in sections 0 and 1, on ports 6006 and 6010.
        ManagerRig::writeChannel(config, account == 3 ? 0 : 1, account, "user" + std::to_string(account),
                                 6000 + 2 * account);
        FakeChannelScript script;
        script.skypeUser = userOf(account);
        rig.processes.script(account, script);
    }
    rig.writeConfig(config);
    CTolvaneMgr& manager = rig.make(false, &clock);

    platform::ManualResetEvent stopEvent;
    std::thread service([&] { manager.serviceRun(stopEvent); });
    // Into the pass wait of 5 s after both channels were started.
    ASSERT_TRUE(testsupport::waitUntil([&] { return rig.processes.counts(5).restarts == 1; }));
    const auto stopAt = std::chrono::steady_clock::now();
    stopEvent.set();
    service.join();
    const auto took = std::chrono::steady_clock::now() - stopAt;

    // The pass wait ends at the stop (at the latest a 200 ms slice later), then the orderly stop, which finds
    // both channels stopped at its first check.
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    EXPECT_EQ(rig.processes.counts(3).statusChecks, 1);
    EXPECT_EQ(rig.processes.counts(5).statusChecks, 1);
    EXPECT_EQ(rig.processes.counts(3).restarts, 1);
}

} // namespace
