// The window's PBX and Skype checkers when the network fails, in a network namespace of the test's own with
// a name server of its own: its address has no route, or it is silent, late or refusing; or the servers'
// address leads nowhere. Each checker reports the servers unreachable, the process stays idle, the manager
// stops at once, and once the network is back the next reports say reachable.
#include "channel/state/GateMonMsg.h"
#include "monitor/service/manager/TolvaneMgr.h"
#include "support/DnsResponder.h"
#include "support/LocalPorts.h"
#include "support/LocalTcp.h"
#include "support/PrivateNetworkChild.h"
#include "support/WaitUntil.h"
#include "support/monitor/ManagerRig.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testsupport::ChildChecks;
using testsupport::DnsResponder;
using testsupport::NameService;
using testsupport::runQuietly;
using vt_test::ManagerRig;

constexpr const char* kNameServer = "10.53.0.1";
// The PBX and the Skype web site, on one host of the test's network.
constexpr const char* kServersName = "servers.test";
constexpr const char* kNowhere = "10.60.0.1";
constexpr int kCheckSeconds = 2;
// A silent name server holds a look-up for the resolver's one try of 15 s; a connection that is never
// answered ends as the kernel gives up its SYNs.
constexpr auto kFailureShows = 60s;
constexpr auto kCpuWindow = 10s;
constexpr double kCpuLimit = 0.01;
constexpr auto kStopLimit = 5s;

struct CheckerCase {
    const char* name;
    NameService service;
    // The servers are given by an address that leads nowhere (the name service plays no part).
    bool serversNowhere;
};

// A window's manager whose PBX checker probes `host`:`pbxPort` and whose Skype checker `host`:`sitePort`.
monitor::CTolvaneMgr& startManager(ManagerRig& rig, const std::string& host, int pbxPort, int sitePort)
{
    rig.env.setVariable("VELMAR_SKYPE_CHECK_HOST", host + ":" + std::to_string(sitePort));
    rig.writeConfig(ManagerRig::baseConfig()
                        .set("PBXAddress", host)
                        .set("PBXPort", pbxPort)
                        .set("ServerCheckInterval", kCheckSeconds));
    monitor::CTolvaneMgr& manager = rig.make();
    manager.attachWindow(&rig, &rig.stateQueue);
    return manager;
}

// Waits until both checkers have reported `code` in a record after the first `from`.
bool bothReport(const ManagerRig& rig, std::size_t from, std::int32_t code, milliseconds patience)
{
    return testsupport::waitUntil(
        [&] {
            bool pbx = false;
            bool site = false;
            const auto records = rig.stateQueue.messages();
            for (std::size_t i = from; i < records.size(); ++i) {
                const std::int16_t channel = records[i].channel;
                pbx = pbx || (channel == -1 && records[i].sipState == code);
                site = site || (channel == -1 && static_cast<std::int32_t>(records[i].skypeState) == code);
            }
            return pbx && site;
        },
        patience, 50ms);
}

// This process's CPU over kCpuWindow, printed; under kCpuLimit where the build's costs are the product's.
void expectIdle(ChildChecks& checks, const ForkedChild::Output& out)
{
    testsupport::expectIdleCpu(::getpid(), kCpuWindow, kCpuLimit, "the checkers stay under 1 % of one core", checks,
                               out);
}

int runCase(const CheckerCase& c, const ForkedChild::Output& out)
{
    ChildChecks checks(out);
    // The servers take connections on every address of the namespace, so also on kNowhere once it is there.
    const int pbxPort = testsupport::FreeLocalPort();
    const int sitePort = testsupport::FreeLocalPort();
    const int pbx = testsupport::ListenTcp("0.0.0.0", pbxPort);
    const int site = testsupport::ListenTcp("0.0.0.0", sitePort);
    if (pbx < 0 || site < 0) {
        out.line("fail cannot listen for the servers");
        return 1;
    }
    std::unique_ptr<DnsResponder> server;
    if (c.serversNowhere) {
        if (!testsupport::routeIntoTheVoid(kNowhere)) {
            out.line("fail cannot make the interface that drops the servers' packets");
            return 1;
        }
    } else {
        if (c.service != NameService::Unreachable
            && !testsupport::addLoopbackAddress(kNameServer)) {
            out.line("fail cannot give loopback the name server's address");
            return 1;
        }
        server = testsupport::failingNameServer(c.service, kNameServer, kServersName, "127.0.0.1");
        if (server && !server->Bound()) {
            out.line("fail the name server cannot bind its port");
            return 1;
        }
    }
    const std::string host = c.serversNowhere ? kNowhere : kServersName;
    // A late name server answers in the end: the servers are found, late.
    const bool fails = c.service != NameService::Late || c.serversNowhere;

    // 1. The network fails: both servers are reported unreachable, the checkers stay idle, and the manager
    // stops at once.
    {
        ManagerRig rig;
        monitor::CTolvaneMgr& manager = startManager(rig, host, pbxPort, sitePort);
        checks.check(manager.init(false), "the manager starts");
        if (fails)
            checks.check(bothReport(rig, 0, GMS_SERVER_UNREACHABLE, kFailureShows),
                         "both servers are reported unreachable");
        expectIdle(checks, out);
        const auto stopping = steady_clock::now();
        manager.shutdown();
        const auto took = steady_clock::now() - stopping;
        checks.check(took <= kStopLimit, "the manager stops within 5 s while the network fails");
        checks.note("stopped in " + std::to_string(duration_cast<milliseconds>(took).count()) + " ms");
    }

    // 2. The network comes back while the checkers run: their next reports say reachable.
    ManagerRig rig;
    monitor::CTolvaneMgr& manager = startManager(rig, host, pbxPort, sitePort);
    checks.check(manager.init(false), "the manager starts again");
    if (fails) {
        checks.check(bothReport(rig, 0, GMS_SERVER_UNREACHABLE, kFailureShows),
                     "both servers are reported unreachable again");
        if (c.serversNowhere) {
            checks.check(runQuietly("ip link del vt-nowhere") == 0
                             && testsupport::addLoopbackAddress(kNowhere),
                         "the servers' address is reachable");
        } else {
            if (c.service == NameService::Unreachable)
                checks.check(testsupport::addLoopbackAddress(kNameServer),
                             "the route comes back");
            server.reset();
            server = std::make_unique<DnsResponder>(kNameServer, kServersName, "127.0.0.1", DnsResponder::Mode::Answer);
            checks.check(server->Bound(), "the name server answers again");
        }
    }
    const std::size_t restored = rig.stateQueue.messages().size();
    // The next check after the one under way: a look-up or a connection that was waiting ends first.
    checks.check(bothReport(rig, restored, GMS_SERVER_REACHABLE, kFailureShows), "both servers are reported reachable");
    manager.shutdown();
    ::close(pbx);
    ::close(site);
    return checks.result();
}

class MonitorCheckersNetworkFailureThreads : public ::testing::TestWithParam<CheckerCase> {};

TEST_P(MonitorCheckersNetworkFailureThreads, ReportUnreachableStayIdleStopAtOnceAndSeeTheServersBack)
{
    const CheckerCase c = GetParam();
    testsupport::expectPassesInPrivateNetwork(kNameServer,
                                              [c](const ForkedChild::Output& out) { return runCase(c, out); });
}

INSTANTIATE_TEST_SUITE_P(Cases, MonitorCheckersNetworkFailureThreads,
    ::testing::Values(CheckerCase {"NoRouteToTheNameServer", NameService::Unreachable, false},
                      CheckerCase {"SilentNameServer", NameService::Silent, false},
                      CheckerCase {"NameServerAnsweringAfter10s", NameService::Late, false},
                      CheckerCase {"RefusingNameServer", NameService::Refusing, false},
                      CheckerCase {"ServersAddressLeadsNowhere", NameService::Unreachable, true}),
    [](const ::testing::TestParamInfo<CheckerCase>& param) { return std::string(param.param.name); });

} // namespace
