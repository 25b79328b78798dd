// The channel host when the network fails: in a network namespace of the test's own, with only loopback
// and a name server of the test's own, whose address may have no route, or a server that is silent, late
// or refusing. The channel stays cheap, reports the failure, stops at once on SIGTERM (also while it starts
// and waits for the name server), and registers again by itself when the name server comes back.
#include "support/BridgeCalls.h"
#include "support/BridgeRig.h"
#include "support/ChannelHostRun.h"
#include "support/ChildProcess.h"
#include "support/DnsResponder.h"
#include "support/ForkedChild.h"
#include "support/GateMonListener.h"
#include "support/KamailioRegistrar.h"
#include "support/LocalPorts.h"
#include "support/LocalTcp.h"
#include "support/LogReader.h"
#include "support/PrivateNetworkChild.h"
#include "support/TempFolder.h"
#include "support/TestCertificates.h"
#include "support/TempGatewayEnv.h"
#include "support/WaitUntil.h"
#include "tests/host/HostProgram.h"

#include "channel/state/GateMonMsg.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testsupport::BridgeCallReport;
using testsupport::BridgeRig;
using testsupport::ChildChecks;
using testsupport::ChildProcess;
using testsupport::expectPassesInPrivateNetwork;
using testsupport::failingNameServer;
using testsupport::NameService;
using testsupport::DnsResponder;
using testsupport::KamailioRegistrar;
using testsupport::runQuietly;
using testsupport::readLog;
using testsupport::waitForLogText;
using vt_test::GateMonListener;

using hosttest::kProgram;

constexpr const char* kNameServer = "10.53.0.1";
constexpr const char* kPbxName = "pbx.test";
constexpr auto kCpuWindow = 10s;
// Under 1 % of one core over the window.
constexpr double kCpuLimit = 0.01;
constexpr auto kStopLimit = 5s;
// The registration retry time of the channel (one minute, the least the settings take) and the time the
// failure takes to show: a silent name server holds the registration's look-up and the PBX checker's for
// the resolver's rounds of 5 s.
constexpr auto kRetryInterval = 60s;
constexpr auto kFailureShows = 60s;
// The channel's log filter: a failure prints the log, and its times tell which step the time went to.
constexpr const char* kTimedLog = "time info warning error";
// The registration time of the rig's channel.
constexpr auto kRegistrationTime = 60s;

struct NetworkCase {
    const char* name;
    NameService server;
};

// The channel's CPU over kCpuWindow, printed; under kCpuLimit where the build's costs are the product's.
void expectIdle(pid_t channel, ChildChecks& checks, const ForkedChild::Output& out)
{
    testsupport::expectIdleCpu(channel, kCpuWindow, kCpuLimit, "the channel stays under 1 % of one core", checks,
                               out);
}

// The channel ends within kStopLimit of SIGTERM, with status 0; false when it does not end in time.
bool expectPromptStop(ChildProcess& channel, ChildChecks& checks, const std::string& when)
{
    const auto signalled = steady_clock::now();
    channel.signal(SIGTERM);
    const auto status = channel.waitForExit(kStopLimit);
    checks.check(status.has_value(), "SIGTERM ends the channel within 5 s " + when);
    if (status)
        checks.check(WIFEXITED(*status) && WEXITSTATUS(*status) == 0, "the channel ends with status 0 " + when);
    checks.note("ended " + std::to_string(duration_cast<milliseconds>(steady_clock::now() - signalled).count()) +
             " ms after SIGTERM " + when);
    return status.has_value();
}

// A registration that fails as one without an answer does, and one that fails in any way.
constexpr const char* kRegistrationUnanswered = "Channel cannot register to PBX, SIP error code 503";
constexpr const char* kRegistrationFailed = "Channel cannot register to PBX, SIP error code";

// Whichever finds the failure first, within kFailureShows: the registration (`registrationFailure`), or
// the PBX checker of `pbx` ("PBX server [host:port]"), which then stops the line.
bool failureShows(const std::filesystem::path& log, const std::string& pbx,
                  const std::string& registrationFailure = kRegistrationUnanswered)
{
    const auto end = steady_clock::now() + kFailureShows;
    for (;;) {
        const std::string text = readLog(log);
        if (text.find(registrationFailure) != std::string::npos
            || text.find(pbx + " is NOT reachable") != std::string::npos)
            return true;
        if (steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(100ms);
    }
}

// Once registered again, the channel carries a call each way, with its audio and digits.
void expectCallsBothWays(BridgeRig& rig, ChildChecks& checks)
{
    const BridgeCallReport inbound = skypeCallsExtension(rig, {"alice", 600, '7'});
    if (!checks.check(inbound.ok, "a Skype user's call reaches the extension"))
        checks.note(describe(inbound) + "\n" + rig.channelLog());
    const BridgeCallReport outbound = extensionCallsSkype(rig, {"bob", 450, '9'});
    if (!checks.check(outbound.ok, "the extension's call reaches a Skype user"))
        checks.note(describe(outbound) + "\n" + rig.channelLog());
}

// The channel of the rig ends within kStopLimit of SIGTERM, with status 0.
void expectPromptStop(BridgeRig& rig, ChildChecks& checks, const std::string& when)
{
    const auto signalled = steady_clock::now();
    const int status = rig.stopChannel();
    const auto took = steady_clock::now() - signalled;
    const bool prompt = checks.check(took <= kStopLimit, "SIGTERM ends the channel within 5 s " + when);
    const bool clean = checks.check(status == 0, "the channel ends with status 0 " + when);
    checks.note("ended " + std::to_string(duration_cast<milliseconds>(took).count()) + " ms after SIGTERM " + when);
    if (!prompt || !clean)
        checks.note("log:\n" + rig.channelLog());
}

// Runs in the private namespaces: the channel while the name service fails, then once it comes back.
int runCase(const NetworkCase& c, const ForkedChild::Output& out)
{
    ChildChecks checks(out);
    if (c.server != NameService::Unreachable && !testsupport::addLoopbackAddress(kNameServer)) {
        out.line("fail cannot give loopback the name server's address");
        return 1;
    }
    std::unique_ptr<DnsResponder> server = failingNameServer(c.server, kNameServer, kPbxName, "127.0.0.1");
    if (server && !server->Bound()) {
        out.line("fail the name server cannot bind its port");
        return 1;
    }
    // A late name server answers in the end: the registration is slow rather than failed.
    const bool fails = c.server != NameService::Late;

    {
        // kamailio starts while the name server is out of reach, which it sees at once.
        KamailioRegistrar registrar({});
        if (!checks.check(registrar.Ok(), "kamailio runs"))
            return 1;
        TempGatewayEnv env("velmargw07");
        env.createGatewayFolders();
        GateMonListener monitor;
        GateMonListener service;
        testsupport::writeAliceChannel7Configuration(env, registrar.Port(), "secret", monitor.port(), service.port(),
                                                     kPbxName, {{"RegistrationRetry", "1"}, {"TraceLog", kTimedLog}});
        const auto log = env.channelDataFolder() / "VelmarTolvane.log";
        const std::string pbx = std::string("PBX server [") + kPbxName + ":" + std::to_string(registrar.Port()) + "]";

        // 1. Stopped while it starts, when the first look-ups may still wait for the name server.
        {
            ChildProcess channel(kProgram, {"run"});
            std::this_thread::sleep_for(3s);
            if (!expectPromptStop(channel, checks, "3 s after the start"))
                checks.note("log:\n" + readLog(log));
        }

        // 2. The name service fails: the failure is reported, the channel stays idle and stops at once.
        std::filesystem::remove(log);
        ChildProcess channel(kProgram, {"run"});
        if (fails && !checks.check(failureShows(log, pbx), "the failure is reported"))
            checks.note("log:\n" + readLog(log));
        // The window begins once the channel has started: the cost of its start is not the failure's.
        checks.check(waitForLogText(log, "Synchronization thread is running", kFailureShows),
                     "the channel has started");
        std::this_thread::sleep_for(1s);
        expectIdle(channel.pid(), checks, out);
        expectPromptStop(channel, checks, "while the name service fails");
    }

    // 3. The name service comes back while the channel runs, with its Skype client and a PBX that relays
    // calls to and from an extension: it registers within one retry interval and carries calls.
    BridgeRig::Options options;
    options.judgeDropouts = false;
    options.pbxHost = kPbxName;
    options.moreGeneral = {{"RegistrationRetry", "1"}};
    options.traceLog = kTimedLog;
    options.awaitRegistration = false;
    BridgeRig rig(options);
    if (!checks.check(rig.start(), "the channel runs beside its Skype client, the PBX and the extension")) {
        checks.note(rig.failure());
        return 1;
    }
    if (fails) {
        const std::string pbx = std::string("PBX server [") + kPbxName + ":" + std::to_string(rig.pbx().Port()) + "]";
        if (!checks.check(failureShows(rig.channelLogFile(), pbx), "the failure is reported again"))
            checks.note("log:\n" + rig.channelLog());
        if (c.server == NameService::Unreachable)
            checks.check(testsupport::addLoopbackAddress(kNameServer), "the route comes back");
        server.reset();
        server = std::make_unique<DnsResponder>(kNameServer, kPbxName, "127.0.0.1", DnsResponder::Mode::Answer);
        checks.check(server->Bound(), "the name server answers again");
    }
    if (!checks.check(rig.waitForRegistration(kRetryInterval + 15s), "the channel registers without a restart"))
        checks.note(rig.failure());
    else
        expectCallsBothWays(rig, checks);
    expectPromptStop(rig, checks, "once registered");
    return checks.result();
}

enum class Transport { Udp = 0, Tcp = 1, Tls = 2 };

struct PbxCase {
    const char* name;
    Transport transport;
    // The PBX's address takes TCP connections (the kernel completes them in a listener's backlog) and never
    // says a word of TLS; otherwise what is sent to it leaves on a link where nothing answers.
    bool silentTls;
};

// Runs in the private namespaces: the PBX's address leads nowhere, or to a TLS port that never answers the
// handshake; then the PBX appears there.
int runUnroutablePbx(const PbxCase& c, const ForkedChild::Output& out)
{
    ChildChecks checks(out);
    const std::string pbxAddress = "10.60.0.1";
    // The PBX's port; TLS on the next one, where the channel and kamailio both take it.
    const int port = testsupport::FreeLocalPort(1);
    const bool tls = c.transport == Transport::Tls;
    int silentListeners[] = {-1, -1};
    if (c.silentTls) {
        if (!testsupport::addLoopbackAddress(pbxAddress)
            || (silentListeners[0] = testsupport::ListenTcp(pbxAddress, port)) < 0
            || (silentListeners[1] = testsupport::ListenTcp(pbxAddress, port + 1)) < 0) {
            out.line("fail cannot make the PBX that never answers the handshake");
            return 1;
        }
    } else if (!testsupport::routeIntoTheVoid(pbxAddress)) {
        out.line("fail cannot make the interface that drops the PBX's packets");
        return 1;
    }
    // For TLS, the channel trusts a root of the test's own, which issued the PBX's certificate for its address.
    const vt_test::TempFolder folder;
    const testsupport::TestCertificateAuthority authority(folder.path(), "pbx-ca");
    const auto certificate = authority.Issue("pbx", "pbx", "IP:" + pbxAddress);
    const std::string certificates = folder.file("certificates");
    if (tls) {
        if (!authority.Ok() || !certificate.ok || !std::filesystem::create_directory(certificates)) {
            out.line("fail cannot make the PBX's certificate");
            return 1;
        }
        std::filesystem::copy_file(authority.CertFile(), certificates + "/root_cert_test.pem");
    }
    TempGatewayEnv env("velmargw07");
    env.createGatewayFolders();
    GateMonListener monitor;
    GateMonListener service;
    std::vector<std::pair<std::string, std::string>> settings = {
        {"RegistrationRetry", "1"}, {"SIPTransport", std::to_string(static_cast<int>(c.transport))}};
    if (tls)
        settings.emplace_back("Certificate", certificates);
    testsupport::writeAliceChannel7Configuration(env, port, "secret", monitor.port(), service.port(), pbxAddress,
                                                 settings);
    const auto log = env.channelDataFolder() / "VelmarTolvane.log";
    const std::string pbx = "PBX server [" + pbxAddress + ":" + std::to_string(port) + "]";

    // The PBX checker finds an address that leads nowhere. A PBX whose port takes connections counts as
    // reachable: the channel then connects its line anew every 21 s while it is not registered, which drops
    // the REGISTER waiting for the handshake before its transaction could time out (32 s).
    const std::string registrationFailure = c.silentTls ? "Unregistering gateway" : kRegistrationFailed;
    auto failureIsReported = [&] {
        if (!checks.check(failureShows(log, pbx, registrationFailure), "the failure is reported"))
            checks.note("log:\n" + readLog(log));
    };
    {
        ChildProcess channel(kProgram, {"run"});
        failureIsReported();
        expectIdle(channel.pid(), checks, out);
        expectPromptStop(channel, checks, "while the PBX is unreachable");
    }

    // The PBX appears at its address: the channel registers without a restart.
    std::filesystem::remove(log);
    ChildProcess channel(kProgram, {"run"});
    failureIsReported();
    if (c.silentTls)
        for (const int listener : silentListeners)
            ::close(listener);
    else
        checks.check(testsupport::addLoopbackAddress(pbxAddress), "the PBX's address is reachable");
    KamailioRegistrar::Options options;
    options.port = port;
    options.alsoAddress = pbxAddress;
    if (tls) {
        options.tlsCertificate = certificate.cert;
        options.tlsKey = certificate.key;
    }
    KamailioRegistrar registrar(options);
    if (!checks.check(registrar.Ok(), "kamailio runs at the PBX's address"))
        checks.note(registrar.Log());
    const bool registered = waitForLogText(log, "Registration to PBX succeeded", kRetryInterval + 15s);
    if (!checks.check(registered, "the channel registers without a restart"))
        checks.note("log:\n" + readLog(log) + "\nkamailio:\n" + registrar.Log());
    expectPromptStop(channel, checks, "once registered");
    return checks.result();
}

// How the channel's own address goes away.
enum class AddressLoss { AddressDeleted, CardDeleted };

// Runs in the private namespaces: the channel's LocalNetwork address is on a card of its own; while the
// channel is registered the address (or the whole card) goes away, and then comes back.
int runLocalAddressLoss(AddressLoss loss, const ForkedChild::Output& out)
{
    ChildChecks checks(out);
    const std::string localAddress = "10.70.0.1";
    auto cardUp = [&] {
        if (runQuietly("ip link show vt-card") != 0
            && (runQuietly("ip link add vt-card type veth peer name vt-card-end") != 0
                || runQuietly("ip link set vt-card-end up") != 0))
            return false;
        return runQuietly("ip link set vt-card up") == 0
               && runQuietly("ip addr add " + localAddress + "/24 dev vt-card") == 0;
    };
    auto cardGone = [&] {
        return loss == AddressLoss::CardDeleted ? runQuietly("ip link del vt-card") == 0
                                                : runQuietly("ip addr del " + localAddress + "/24 dev vt-card") == 0;
    };
    if (!cardUp()) {
        out.line("fail cannot make the channel's network card");
        return 1;
    }
    BridgeRig::Options options;
    options.judgeDropouts = false;
    options.localNetwork = localAddress;
    options.moreGeneral = {{"RegistrationRetry", "1"}};
    BridgeRig rig(options);
    if (!checks.check(rig.start(), "the channel registers on its own address")) {
        checks.note(rig.failure());
        return 1;
    }
    const auto log = rig.channelLogFile();
    // The channel finds out at its next registration, within the registration time (one minute), which
    // fails at once or after the transaction's 32 s.
    auto lineLost = [&](const std::string& when) {
        const std::size_t from = rig.reportCount();
        const bool failed = testsupport::waitUntil(
            [&] {
                const auto reports = rig.reports();
                for (std::size_t i = from; i < reports.size(); ++i)
                    if (reports[i].sipState == GMS_SIP_NOT_REGISTERED)
                        return true;
                return false;
            },
            kRegistrationTime + 40s, 100ms);
        if (!checks.check(failed, "the line is reported lost " + when))
            checks.note("log:\n" + rig.channelLog());
    };

    // The address goes away: the line is lost, the channel stays idle.
    const std::size_t logged = readLog(log).size();
    checks.check(cardGone(), "the channel's address goes away");
    lineLost("once its address has gone");
    if (!checks.check(readLog(log).find("Channel cannot register to PBX", logged) != std::string::npos,
                      "the failed registration is logged"))
        checks.note("log:\n" + readLog(log));
    expectIdle(rig.channelPid(), checks, out);

    // It comes back: the channel registers again by itself and carries calls.
    const std::size_t lost = rig.reportCount();
    checks.check(cardUp(), "the channel's address comes back");
    if (!checks.check(rig.waitForRegistration(kRetryInterval + 15s, lost), "the channel registers without a restart"))
        checks.note(rig.failure());
    else
        expectCallsBothWays(rig, checks);

    // Gone again, the channel stops at once.
    checks.check(cardGone(), "the channel's address goes away again");
    lineLost("the second time");
    expectPromptStop(rig, checks, "while its address is gone");
    return checks.result();
}

class ChannelUnroutablePbxThreads : public ::testing::TestWithParam<PbxCase> {};

TEST_P(ChannelUnroutablePbxThreads, StaysIdleAndRegistersWhenThePbxAppears)
{
    const PbxCase c = GetParam();
    expectPassesInPrivateNetwork(kNameServer, [c](const ForkedChild::Output& out) { return runUnroutablePbx(c, out); });
}

INSTANTIATE_TEST_SUITE_P(Transports, ChannelUnroutablePbxThreads,
    ::testing::Values(PbxCase {"UDP", Transport::Udp, false}, PbxCase {"TCP", Transport::Tcp, false},
                      PbxCase {"TLS", Transport::Tls, false},
                      PbxCase {"TlsHandshakeNeverAnswered", Transport::Tls, true}),
    [](const ::testing::TestParamInfo<PbxCase>& param) { return std::string(param.param.name); });

class ChannelLocalAddressLossThreads : public ::testing::TestWithParam<AddressLoss> {};

TEST_P(ChannelLocalAddressLossThreads, LosesTheLineStaysIdleAndRegistersWhenTheAddressReturns)
{
    const AddressLoss loss = GetParam();
    expectPassesInPrivateNetwork(kNameServer,
                                 [loss](const ForkedChild::Output& out) { return runLocalAddressLoss(loss, out); });
}

INSTANTIATE_TEST_SUITE_P(Losses, ChannelLocalAddressLossThreads,
    ::testing::Values(AddressLoss::AddressDeleted, AddressLoss::CardDeleted),
    [](const ::testing::TestParamInfo<AddressLoss>& param) {
        return std::string(param.param == AddressLoss::AddressDeleted ? "AddressDeleted" : "CardDeleted");
    });

class ChannelNetworkFailureThreads : public ::testing::TestWithParam<NetworkCase> {};

TEST_P(ChannelNetworkFailureThreads, StaysIdleStopsAtOnceAndRegistersWhenTheNameServiceReturns)
{
    const NetworkCase c = GetParam();
    expectPassesInPrivateNetwork(kNameServer, [c](const ForkedChild::Output& out) { return runCase(c, out); });
}

INSTANTIATE_TEST_SUITE_P(Cases, ChannelNetworkFailureThreads,
    ::testing::Values(NetworkCase {"NoRouteToTheNameServer", NameService::Unreachable},
                      NetworkCase {"SilentNameServer", NameService::Silent},
                      NetworkCase {"NameServerAnsweringAfter10s", NameService::Late},
                      NetworkCase {"RefusingNameServer", NameService::Refusing}),
    [](const ::testing::TestParamInfo<NetworkCase>& param) { return std::string(param.param.name); });

} // namespace
