// The manager's PBX and Skype checkers against real listeners on 127.0.0.1, reporting through the real
// manager with channels loaded.
#include "channel/state/GateMonMsg.h"
#include "monitor/service/manager/IStateMessageSinks.h"
#include "monitor/service/manager/TolvaneMgr.h"
#include "monitor/service/channels/TolvaneObj.h"
#include "support/GateMonListener.h"
#include "support/LogCapture.h"
#include "support/LogReader.h"
#include "support/LoopbackTcpServer.h"
#include "support/WaitUntil.h"
#include "support/monitor/ManagerRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace monitor;
using namespace std::chrono_literals;
using vt_test::GatewayConfigWriter;
using vt_test::LoopbackTcpServer;
using vt_test::ManagerRig;

namespace {

using SteadyClock = std::chrono::steady_clock;

enum class Checker { pbx, skype };

const char* nameOf(Checker checker)
{
    return checker == Checker::pbx ? "PBX" : "Skype";
}

// The record a checker sends: its code in its own field, channel -1, everything else 0.
GATEMONMSG checkerRecord(Checker checker, int code)
{
    GATEMONMSG record;
    record.channel = -1;
    if (checker == Checker::pbx)
        record.sipState = code;
    else
        record.skypeState = static_cast<std::uint32_t>(code);
    return record;
}

// The main window's queue, with the time each record came.
class TimedStateQueue final : public IStateMessageSink {
public:
    struct Seen {
        GATEMONMSG record;
        SteadyClock::time_point at;
        int code; // the checker's code
    };

    void queueStateMessage(const GATEMONMSG& message) override
    {
        std::lock_guard lock(m_lock);
        m_seen.push_back({message, SteadyClock::now(), 0});
    }

    // Every record that came, in order.
    std::vector<GATEMONMSG> all() const
    {
        std::lock_guard lock(m_lock);
        std::vector<GATEMONMSG> records;
        for (const Seen& seen : m_seen)
            records.push_back(seen.record);
        return records;
    }

    // The records of one checker that came at `from` or later.
    std::vector<Seen> of(Checker checker, SteadyClock::time_point from = {}) const
    {
        std::lock_guard lock(m_lock);
        std::vector<Seen> found;
        for (const Seen& seen : m_seen) {
            const int code = checker == Checker::pbx ? seen.record.sipState : static_cast<int>(seen.record.skypeState);
            if (seen.record.channel == -1 && code != 0 && seen.at >= from)
                found.push_back({seen.record, seen.at, code});
        }
        return found;
    }

    // Waits until a record of the checker came at `from` or later; the first such one.
    std::optional<Seen> next(Checker checker, SteadyClock::time_point from)
    {
        std::optional<Seen> found;
        testsupport::waitUntil([&] {
            const auto records = of(checker, from);
            if (!records.empty())
                found = records.front();
            return found.has_value();
        }, testsupport::kPatience, 5ms);
        return found;
    }

private:
    mutable std::mutex m_lock;
    std::vector<Seen> m_seen;
};

// A window's manager with channels 3 (Skype user "alice") and 5 loaded, whose PBX checker probes
// 127.0.0.1:`pbxPort` and whose Skype checker `skypeTarget`, every 2 s.
class CheckerRig {
public:
    CheckerRig(int pbxPort, const std::string& skypeTarget)
    {
        rig.installSkype();
        rig.env.setVariable("VELMAR_SKYPE_CHECK_HOST", skypeTarget);
        GatewayConfigWriter config = ManagerRig::baseConfig();
        config.set("PBXAddress", "127.0.0.1").set("PBXPort", pbxPort).set("ServerCheckInterval", 2);
        rig.writeTwoChannels(config);
        rig.make().attachWindow(&rig, &queue);
    }

    CTolvaneMgr& manager() { return *rig.manager; }

    // The channels' state as a dispatch could change it.
    std::vector<std::string> channelStates()
    {
        std::vector<std::string> states;
        for (const auto& channel : manager().channels())
            states.push_back(std::to_string(channel->account) + " " + channel->configuredSkypeUser() + "/" +
                             channel->currentSkypeUser() + (channel->disabled() ? " disabled" : ""));
        return states;
    }

    TimedStateQueue queue; // outlives the manager, whose checkers report into it
    ManagerRig rig;
};

std::string startLine(Checker checker, int port)
{
    return std::string("Starting ") + nameOf(checker) + " server checker on [127.0.0.1:" + std::to_string(port) +
           "], checking at every [2000] msec";
}

TEST(ReachabilityCheckersThreads, ReportEveryIntervalWithChannelMinusOneAndTheLossAtTheNextReport)
{
    LoopbackTcpServer pbx(LoopbackTcpServer::Keep);
    LoopbackTcpServer skype(LoopbackTcpServer::Keep);
    CheckerRig checkers(pbx.port(), "127.0.0.1:" + std::to_string(skype.port()));
    vt_test::LogCapture log;
    const auto started = SteadyClock::now();
    ASSERT_TRUE(checkers.manager().init(false));
    const std::vector<std::string> channelsBefore = checkers.channelStates();
    ASSERT_EQ(channelsBefore.size(), 2u);

    const auto infos = log.messages("Info");
    for (auto [checker, port] : {std::pair{Checker::pbx, pbx.port()}, std::pair{Checker::skype, skype.port()}})
        EXPECT_TRUE(testsupport::hasLine(infos, startLine(checker, port))) << nameOf(checker);

    // Reachable within one interval, then one report per interval on the one connection.
    SteadyClock::time_point windowStart = started;
    for (Checker checker : {Checker::pbx, Checker::skype}) {
        SCOPED_TRACE(nameOf(checker));
        const auto first = checkers.queue.next(checker, started);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->code, GMS_SERVER_REACHABLE);
        EXPECT_LT(first->at - started, 2s);
        windowStart = std::max(windowStart, first->at + 1ms);
    }
    std::this_thread::sleep_until(windowStart + 10s);
    for (Checker checker : {Checker::pbx, Checker::skype}) {
        SCOPED_TRACE(nameOf(checker));
        std::vector<int> codes;
        for (const auto& seen : checkers.queue.of(checker, windowStart)) {
            if (seen.at < windowStart + 10s)
                codes.push_back(seen.code);
        }
        EXPECT_GE(codes.size(), 4u);
        EXPECT_LE(codes.size(), 6u);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), GMS_SERVER_REACHABLE), static_cast<long>(codes.size()));
    }
    EXPECT_EQ(pbx.accepted(), 1);
    EXPECT_EQ(skype.accepted(), 1);

    // Each server goes away just after a report: the next report says so.
    for (auto [checker, server] : {std::pair{Checker::pbx, &pbx}, std::pair{Checker::skype, &skype}}) {
        SCOPED_TRACE(nameOf(checker));
        ASSERT_TRUE(checkers.queue.next(checker, SteadyClock::now()));
        server->close();
        const auto next = checkers.queue.next(checker, SteadyClock::now());
        ASSERT_TRUE(next);
        EXPECT_EQ(next->code, GMS_SERVER_UNREACHABLE);
    }
    checkers.manager().shutdown();

    // Every record names no channel and carries nothing but its checker's code; none touched a channel or
    // the master notifier's list.
    for (const GATEMONMSG& record : checkers.queue.all()) {
        const Checker checker = record.sipState != 0 ? Checker::pbx : Checker::skype;
        const int code = checker == Checker::pbx ? record.sipState : static_cast<int>(record.skypeState);
        EXPECT_TRUE(code == GMS_SERVER_REACHABLE || code == GMS_SERVER_UNREACHABLE) << code;
        EXPECT_TRUE(vt_test::sameRecord(record, checkerRecord(checker, code))) << nameOf(checker) << " " << code;
    }
    EXPECT_EQ(checkers.channelStates(), channelsBefore);
    EXPECT_TRUE(checkers.rig.slaveList.entries().empty());
}

struct RestartCase {
    const char* name;
    std::function<void(CTolvaneMgr&)> restart;
    bool skypeRestarted;
};

class ReachabilityCheckersRestartThreads : public ::testing::TestWithParam<RestartCase> {};

TEST_P(ReachabilityCheckersRestartThreads, APbxPortMovedToAListenerTurnsTheReportsReachable)
{
    const RestartCase& c = GetParam();
    vt_test::RefusingPort refusing;
    LoopbackTcpServer pbx(LoopbackTcpServer::Keep);
    LoopbackTcpServer skype(LoopbackTcpServer::Keep);
    CheckerRig checkers(refusing.port(), "127.0.0.1:" + std::to_string(skype.port()));
    vt_test::LogCapture log;
    const auto started = SteadyClock::now();
    ASSERT_TRUE(checkers.manager().init(false));
    const auto before = checkers.queue.next(Checker::pbx, started);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->code, GMS_SERVER_UNREACHABLE);
    ASSERT_TRUE(checkers.queue.next(Checker::skype, started));

    // The settings as the window's dialog or the import leave them in memory.
    vt_test::changeSettings(checkers.manager(), [&](CTolvaneCmnParams& s) { s.pbxPort = std::to_string(pbx.port()); });
    c.restart(checkers.manager());
    const auto restarted = SteadyClock::now();
    const auto after = checkers.queue.next(Checker::pbx, restarted);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->code, GMS_SERVER_REACHABLE);
    const auto skypeAfter = checkers.queue.next(Checker::skype, restarted);
    ASSERT_TRUE(skypeAfter);
    EXPECT_EQ(skypeAfter->code, GMS_SERVER_REACHABLE);
    checkers.manager().shutdown();

    const auto infos = log.messages("Info");
    EXPECT_TRUE(testsupport::hasLine(infos, startLine(Checker::pbx, refusing.port())));
    EXPECT_TRUE(testsupport::hasLine(infos, startLine(Checker::pbx, pbx.port())));
    const auto skypeStarts = std::count(infos.begin(), infos.end(), startLine(Checker::skype, skype.port()));
    EXPECT_EQ(skypeStarts, c.skypeRestarted ? 2 : 1);
    // A restarted Skype checker connects anew; one left running keeps its connection.
    EXPECT_EQ(skype.accepted(), c.skypeRestarted ? 2 : 1);
    EXPECT_EQ(testsupport::hasLine(infos, "Restarting PBX checker"), c.skypeRestarted);
}

INSTANTIATE_TEST_SUITE_P(
    Restarts, ReachabilityCheckersRestartThreads,
    ::testing::Values(RestartCase{"GatewaySettingsChanged", [](CTolvaneMgr& m) { m.restartServices(); }, true},
                      RestartCase{"ProvisioningImported", [](CTolvaneMgr& m) { m.restartPbxChecker(); }, false}),
    [](const ::testing::TestParamInfo<RestartCase>& param) { return std::string(param.param.name); });

} // namespace
