#include "channel/state/TolvaneMonSockComm.h"

#include "support/GateMonListener.h"
#include "support/SleepingThread.h"
#include "support/WaitUntil.h"
#include "tests/channel/state/StartedConnection.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Every state connection of a process is served by one thread: what one connection does to that thread
// must not cost another its records, their order or its heartbeat.

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::kPatience;
using vt_test::GateMonListener;
using vt_test::sameRecord;

constexpr const char* kSharingAccount = "chanuser05";
// The thread's name in the process's task list.
constexpr const char* kServiceThreadName = "vt-state-conn";

// A connection towards its own reader, started, accepted and past its first record.
struct SharedLink : statetest::StartedConnection {
    explicit SharedLink(int receiveBuffer = 0) : StartedConnection(kSharingAccount, nullptr, receiveBuffer) {}
};

std::int32_t balanceOf(const GATEMONMSG& record)
{
    return record.balance; // a copy: a packed field binds to no reference
}

// Fills a reader that takes nothing until the connection has been dropped and tried anew, which shows as
// a connection waiting at the reader's listener. The updates go as fast as they can.
bool floodUntilDropped(SharedLink& stuck)
{
    const Clock::time_point end = Clock::now() + kPatience;
    int n = 0;
    while (!stuck.reader.pending() && Clock::now() < end)
        stuck.comm.update(0, GMS_TALKING, nullptr, ++n);
    return stuck.reader.pending();
}

// The balances of the records that changed something, up to the one with `last`.
std::vector<std::int32_t> balancesUntil(GateMonListener& reader, std::int32_t last)
{
    std::vector<std::int32_t> balances;
    const Clock::time_point end = Clock::now() + kPatience;
    while (Clock::now() < end) {
        const std::optional<GATEMONMSG> record = reader.next();
        if (!record)
            break;
        if (balances.empty() || balances.back() != balanceOf(*record))
            balances.push_back(balanceOf(*record));
        if (balanceOf(*record) == last)
            break;
    }
    return balances;
}

TEST(SharedStateThreadThreads, AStuckReaderIsDroppedWhileTheOtherGetsEveryChangeAndItsHeartbeats)
{
    SharedLink stuck(4096);
    SharedLink good;

    // Changes on the good connection while the shared thread is busy with the stuck one.
    std::thread reporter([&good] {
        for (int i = 1; i <= 10; ++i) {
            good.comm.update(0, GMS_ON_HOOK, nullptr, 1000 + i);
            std::this_thread::sleep_for(150ms);
        }
    });
    const bool dropped = floodUntilDropped(stuck);
    reporter.join();
    ASSERT_TRUE(dropped);

    // The stuck reader lost its connection and read whole records up to the one cut short.
    const GateMonListener::Rest rest = stuck.reader.readToEnd();
    EXPECT_TRUE(rest.closed);
    for (const GATEMONMSG& record : rest.records)
        ASSERT_TRUE(record.channel == 5);

    // The good reader got every change, in order, then its heartbeats.
    std::vector<std::int32_t> balances = balancesUntil(good.reader, 1010);
    ASSERT_FALSE(balances.empty());
    if (balances.front() == balanceOf(good.first))
        balances.erase(balances.begin()); // heartbeats before the first change
    const std::vector<std::int32_t> expected = {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010};
    EXPECT_EQ(balances, expected);
    for (int i = 0; i < 2; ++i) {
        const std::optional<GATEMONMSG> heartbeat = good.reader.next();
        ASSERT_TRUE(heartbeat.has_value());
        EXPECT_EQ(balanceOf(*heartbeat), 1010);
    }

    // The stuck connection comes back once its reader reads again.
    ASSERT_TRUE(stuck.reader.accept());
    stuck.comm.update(0, GMS_ON_HOOK, nullptr, -5);
    EXPECT_EQ(balancesUntil(stuck.reader, -5).back(), -5);
}

TEST(SharedStateThreadThreads, AConnectionDestroyedWhileServedLeavesTheOtherGoingOn)
{
    GateMonListener goodReader;
    CTolvaneMonSockComm good(kSharingAccount);
    // Started twice at once from two threads: one connection, served once.
    std::thread secondStart([&] { good.start("monitor", goodReader.port(), 0, "127.0.0.1"); });
    good.start("monitor", goodReader.port(), 0, "127.0.0.1");
    secondStart.join();
    ASSERT_TRUE(goodReader.accept());
    ASSERT_TRUE(goodReader.next().has_value());

    GateMonListener doomedReader(4096);
    auto doomed = std::make_unique<CTolvaneMonSockComm>(kSharingAccount);
    doomed->start("monitor", doomedReader.port(), 0, "127.0.0.1");
    ASSERT_TRUE(doomedReader.accept());
    // Its reader takes nothing: the shared thread is soon held in a send to it when it goes.
    for (int i = 0; i < 2000; ++i)
        doomed->update(0, GMS_TALKING, nullptr, i);
    std::thread reporter([&good] {
        for (int i = 1; i <= 5; ++i) {
            good.update(0, GMS_ON_HOOK, nullptr, 2000 + i);
            std::this_thread::sleep_for(100ms);
        }
    });
    // The connection leaves the thread and its socket closes: its reader sees the end of the stream.
    doomed.reset();
    reporter.join();
    const GateMonListener::Rest rest = doomedReader.readToEnd();
    EXPECT_TRUE(rest.closed);
    for (const GATEMONMSG& record : rest.records)
        ASSERT_TRUE(record.channel == 5);

    std::vector<std::int32_t> balances = balancesUntil(goodReader, 2005);
    ASSERT_FALSE(balances.empty());
    EXPECT_EQ(balances.back(), 2005);
    const std::optional<GATEMONMSG> heartbeat = goodReader.next();
    ASSERT_TRUE(heartbeat.has_value());
    EXPECT_EQ(balanceOf(*heartbeat), 2005);
}

// The times a thread went to sleep of its own accord: its wake-ups. Preemptions (the involuntary
// switches) are left out, as they count the machine's load, not the thread's waits.
long long voluntarySwitches(const std::string& tid)
{
    std::ifstream status("/proc/self/task/" + tid + "/status");
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string key;
        long long value = 0;
        if (fields >> key >> value && key == "voluntary_ctxt_switches:")
            return value;
    }
    return -1;
}

TEST(SharedStateThreadThreads, TwoIdleConnectionsWakeTheThreadOnceASecond)
{
    SharedLink monitor;
    SharedLink gateway;
    // Both past a heartbeat: connected and idle.
    ASSERT_TRUE(monitor.reader.next().has_value());
    ASSERT_TRUE(gateway.reader.next().has_value());

    const std::vector<std::string> threads = testsupport::threadsNamed(kServiceThreadName);
    ASSERT_EQ(threads.size(), 1u);
    const long long before = voluntarySwitches(threads.front());
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(3s);
    const long long woken = voluntarySwitches(threads.front()) - before;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    const long long seconds = (ms + 999) / 1000;

    // One wake-up a tick serves both heartbeats; a thread each would take two. One more for a tick at
    // each edge of the span.
    EXPECT_GE(woken, 1);
    EXPECT_LE(woken, seconds + 1);
    // And the heartbeats went out meanwhile, on both connections.
    for (SharedLink* link : {&monitor, &gateway}) {
        const std::optional<GATEMONMSG> heartbeat = link->reader.next();
        ASSERT_TRUE(heartbeat.has_value());
        EXPECT_TRUE(sameRecord(*heartbeat, link->first));
    }
}

} // namespace
