// The service checker over a scripted service: its codes, its pace and its stop.
#include "channel/state/GateMonMsg.h"
#include "monitor/service/service/IGatewayService.h"
#include "monitor/service/checkers/ServiceChecker.h"
#include "support/GateMonListener.h"
#include "support/LogCapture.h"
#include "support/LogReader.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

using namespace monitor;
using namespace std::chrono_literals;

namespace {

using SteadyClock = std::chrono::steady_clock;

// A service whose state the test sets, and whose query takes as long as the test says.
class ScriptedServiceState final : public IGatewayService {
public:
    // Raw state the checker reads: -1 counts as not installed and anything above 1 as running. It
    // is atomic because the checker's thread reads it while the test writes it.
    std::atomic<std::int32_t> state{-1};
    // Delay in milliseconds that each queryState sleeps before answering, so a check can still be
    // in progress when stop is called; 0 means no delay.
    std::atomic<int> queryMs{0};

    bool canManageServices() const override { return true; }
    bool isInstalled() const override { return state != -1; }
    bool install() override { return false; }
    bool start() override { return false; }
    bool stopService() override { return false; }
    bool isRunning() const override { return state > 1; }
    std::int32_t queryState() const override
    {
        if (queryMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(queryMs.load()));
        return state;
    }
    void setStatus(std::uint32_t, std::uint32_t) override {}
};

// Collects each record together with the time it arrived, under one lock so the two lists stay
// paired. The accessors return copies, so the test can inspect them while the checker's thread
// keeps adding.
class ServiceReports {
public:
    void add(const GATEMONMSG& record)
    {
        std::lock_guard lock(m_lock);
        m_records.push_back(record);
        m_times.push_back(SteadyClock::now());
    }
    std::vector<GATEMONMSG> records() const
    {
        std::lock_guard lock(m_lock);
        return m_records;
    }
    std::vector<SteadyClock::time_point> times() const
    {
        std::lock_guard lock(m_lock);
        return m_times;
    }
    size_t count() const { return records().size(); }

private:
    mutable std::mutex m_lock;
    std::vector<GATEMONMSG> m_records;
    std::vector<SteadyClock::time_point> m_times;
};

// Expected service record for a code: sipState carries the code and channel is -1, with the other
// fields left at their defaults; it is compared through sameRecord.
GATEMONMSG serviceRecord(std::int32_t code)
{
    GATEMONMSG record;
    record.sipState = code;
    record.channel = -1;
    return record;
}

TEST(ServiceCheckerThreads, ReportsEachStateByItsCodeEveryHalfSecond)
{
    struct Case {
        std::int32_t state;
        std::int32_t code;
    };
    // -1 maps to not installed, 0 to not accessible, 1 to stopped, and 2 through 7 all map to
    // running. The table is checked once through codeOf directly and once through the running
    // checker.
    const std::vector<Case> cases = {
        {-1, GMS_SERVICE_NOT_INSTALLED}, {0, GMS_SERVICE_NOT_ACCESSIBLE}, {1, GMS_SERVICE_STOPPED},
        {2, GMS_SERVICE_RUNNING},        {3, GMS_SERVICE_RUNNING},        {4, GMS_SERVICE_RUNNING},
        {5, GMS_SERVICE_RUNNING},        {6, GMS_SERVICE_RUNNING},        {7, GMS_SERVICE_RUNNING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(CServiceChecker::codeOf(c.state), c.code);
    }

    ScriptedServiceState service;
    ServiceReports reports;
    vt_test::LogCapture log;
    CServiceChecker checker(service);
    ASSERT_TRUE(checker.start([&](const GATEMONMSG& record) { reports.add(record); }));
    EXPECT_TRUE(testsupport::hasLine(log.messages("Info"), "Starting service checker, checking at every [500] msec"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        // The state changes while the checker runs, and the wait holds until the newest record
        // carries the matching code.
        service.state = c.state;
        ASSERT_TRUE(testsupport::waitUntil([&] {
            const auto records = reports.records();
            return !records.empty() && vt_test::sameRecord(records.back(), serviceRecord(c.code));
        }));
    }
    // Every 500 ms whether or not the state changed.
    const size_t before = reports.count();
    // At one report per 500 ms, a 2 s window holds about 4 reports; the bounds 3 to 5 allow for
    // where the window falls between ticks.
    std::this_thread::sleep_for(2s);
    const size_t during = reports.count() - before;
    EXPECT_GE(during, 3u);
    EXPECT_LE(during, 5u);
    checker.stop();
    // Each record sent is a service record, never a channel's.
    for (const GATEMONMSG& record : reports.records())
        EXPECT_TRUE(record.channel == -1);
}

TEST(ServiceCheckerThreads, StopWaitsForTheQueryInProgressOnlyAndCanStartAgain)
{
    ScriptedServiceState service;
    service.state = 4;
    ServiceReports reports;
    CServiceChecker checker(service);
    // The same checker is started twice, the second time with 300 ms queries, which also shows
    // that it can start again after a stop.
    for (int queryMs : {0, 300}) {
        SCOPED_TRACE(queryMs);
        service.queryMs = queryMs;
        const size_t before = reports.count();
        ASSERT_TRUE(checker.start([&](const GATEMONMSG& record) { reports.add(record); }));
        ASSERT_TRUE(testsupport::waitUntil([&] { return reports.count() >= before + 2; }));
        const auto stopping = SteadyClock::now();
        checker.stop();
        // The bound is 500 ms plus one query, 800 ms for the 300 ms case, so stop may wait for a
        // query already running but not for a whole further interval.
        EXPECT_LT(SteadyClock::now() - stopping, std::chrono::milliseconds(500 + queryMs));
        const size_t after = reports.count();
        // 700 ms is longer than one 500 ms tick, so any report still due would have shown up.
        std::this_thread::sleep_for(700ms);
        EXPECT_EQ(reports.count(), after); // nothing reports once stop has returned
    }
    checker.stop(); // harmless when nothing runs
}

} // namespace
