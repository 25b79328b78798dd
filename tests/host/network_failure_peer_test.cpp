// The channel host when the network fails: in a network namespace of the test's own, with only loopback
// and a name server of the test's own, whose address may have no route, or a server that is silent, late
// or refusing. The channel stays cheap, reports the failure, stops at once on SIGTERM (also while it starts
// and waits for the name server), and registers again by itself when the name server comes back.
#include "support/ChannelHostRun.h"
#include "support/ChildProcess.h"
#include "support/DnsResponder.h"
#include "support/ForkedChild.h"
#include "support/GateMonListener.h"
#include "support/KamailioRegistrar.h"
#include "support/LocalPorts.h"
#include "support/LogReader.h"
#include "support/TempFolder.h"
#include "support/TempGatewayEnv.h"
#include "support/ThreadSanitizerBuild.h"
#include "tests/host/HostProgram.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::DnsResponder;
using testsupport::KamailioRegistrar;
using testsupport::readLog;
using testsupport::waitForLogText;
using vt_test::GateMonListener;

using hosttest::kProgram;

constexpr const char* kNameServer = "10.53.0.1";
constexpr const char* kPbxName = "pbx.test";
// The exit code of a child that could not make its private network.
constexpr int kNoNamespace = 77;
constexpr auto kCpuWindow = 10s;
// Under 1 % of one core over the window.
constexpr double kCpuLimit = 0.01;
constexpr auto kStopLimit = 5s;
// The registration retry time of the channel (one minute, the least the settings take) and the time the
// failure takes to show: a silent name server holds the registration's look-up and the PBX checker's for
// the resolver's rounds of 5 s.
constexpr auto kRetryInterval = 60s;
constexpr auto kFailureShows = 60s;

enum class NameServer { Unreachable, Silent, Late, Refusing };

struct NetworkCase {
    const char* name;
    NameServer server;
};

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A network namespace with loopback only, and a mount namespace in which /etc/resolv.conf and /etc/hosts
// are the test's own. Empty when made; otherwise why not.
std::string enterPrivateNetwork(const vt_test::TempFolder& folder)
{
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return std::string("cannot make private network and mount namespaces: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mount namespace private: ") + std::strerror(errno);
    if (run("ip link set lo up") != 0)
        return "cannot bring up the namespace's loopback";
    const std::string resolv = folder.file("resolv.conf");
    const std::string hosts = folder.file("hosts");
    // One try of 15 s: the late name server's answer, 10 s after the question, then always comes within the
    // resolver's wait (by default two tries of 5 s, which end just as that answer comes).
    std::ofstream(resolv) << "nameserver " << kNameServer << "\noptions timeout:15 attempts:1\n";
    std::ofstream(hosts) << "127.0.0.1 localhost\n";
    for (const auto& [own, system] : {std::pair{resolv, "/etc/resolv.conf"}, std::pair{hosts, "/etc/hosts"}}) {
        if (::mount(own.c_str(), system, nullptr, MS_BIND, nullptr) != 0)
            return std::string("cannot put the test's own ") + system + " in place: " + std::strerror(errno);
    }
    return {};
}

// CPU time (user and system) of a process so far, from /proc.
std::optional<duration<double>> cpuTime(pid_t pid, pid_t thread = 0)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + (thread ? "/task/" + std::to_string(thread) : "") + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14)
            user = std::stoull(field);
        if (index == 15)
            system = std::stoull(field);
    }
    return duration<double>(static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

// CPU time of each thread of a process so far, by the thread's name, as "name: seconds" lines.
std::string threadCpuTimes(pid_t pid)
{
    std::string text;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        const auto time = cpuTime(pid, static_cast<pid_t>(std::stoi(task.path().filename().string())));
        if (time)
            text += "  " + name + ": " + std::to_string(time->count()) + " s\n";
    }
    return text;
}

// The child's checks: each failure is a "fail" line for the parent, which counts them.
class Checks {
public:
    explicit Checks(const ForkedChild::Output& out) : out_(out) {}
    bool check(bool ok, const std::string& what)
    {
        out_.line((ok ? "ok " : "fail ") + what);
        failed_ += ok ? 0 : 1;
        return ok;
    }
    void note(const std::string& text) { out_.line("note " + text); }
    int failed() const { return failed_; }

private:
    const ForkedChild::Output& out_;
    int failed_ = 0;
};

// The failing name server of the case; none for an address without a route.
std::unique_ptr<DnsResponder> failingServer(NameServer server)
{
    switch (server) {
    case NameServer::Unreachable:
        return nullptr;
    case NameServer::Silent:
        return std::make_unique<DnsResponder>(kNameServer, kPbxName, "127.0.0.1", DnsResponder::Mode::Silent);
    case NameServer::Late:
        return std::make_unique<DnsResponder>(kNameServer, kPbxName, "127.0.0.1", DnsResponder::Mode::Late);
    case NameServer::Refusing:
        return std::make_unique<DnsResponder>(kNameServer, kPbxName, "127.0.0.1", DnsResponder::Mode::Refuse);
    }
    return nullptr;
}

// The channel's CPU over kCpuWindow, printed; under kCpuLimit (but in the ThreadSanitizer build, which
// multiplies every cost and checks the rest). Its threads' times are shown when it is not.
void expectIdle(ChildProcess& channel, Checks& checks, const ForkedChild::Output& out)
{
    const std::string threadsBefore = threadCpuTimes(channel.pid());
    const auto before = cpuTime(channel.pid());
    std::this_thread::sleep_for(kCpuWindow);
    const auto after = cpuTime(channel.pid());
    if (!checks.check(before && after, "the channel's CPU time can be read"))
        return;
    const double share = (*after - *before).count() / duration<double>(kCpuWindow).count();
    out.line("cpu " + std::to_string(share * 100.0) + " % of one core over " + std::to_string(kCpuWindow.count()) +
             " s");
    if (!testsupport::kThreadSanitizerBuild
        && !checks.check(share < kCpuLimit, "the channel stays under 1 % of one core"))
        out.line("note CPU by thread before the window:\n" + threadsBefore + "and after it:\n" +
                 threadCpuTimes(channel.pid()));
}

// The channel ends within kStopLimit of SIGTERM, with status 0.
void expectPromptStop(ChildProcess& channel, Checks& checks, const ForkedChild::Output& out, const std::string& when)
{
    const auto signalled = steady_clock::now();
    channel.signal(SIGTERM);
    const auto status = channel.waitForExit(kStopLimit);
    checks.check(status.has_value(), "SIGTERM ends the channel within 5 s " + when);
    if (status)
        checks.check(WIFEXITED(*status) && WEXITSTATUS(*status) == 0, "the channel ends with status 0 " + when);
    out.line("note ended " + std::to_string(duration_cast<milliseconds>(steady_clock::now() - signalled).count()) +
             " ms after SIGTERM " + when);
}

// Runs in the private namespaces: the channel while the name service fails, then once it comes back.
int runCase(const NetworkCase& c, const ForkedChild::Output& out)
{
    vt_test::TempFolder folder;
    if (const std::string problem = enterPrivateNetwork(folder); !problem.empty()) {
        out.line("skip " + problem);
        return kNoNamespace;
    }
    Checks checks(out);
    // kamailio starts while the name server is out of reach, which it sees at once.
    KamailioRegistrar registrar({});
    if (!checks.check(registrar.Ok(), "kamailio runs"))
        return 1;
    if (c.server != NameServer::Unreachable && run(std::string("ip addr add ") + kNameServer + "/32 dev lo") != 0) {
        out.line("fail cannot give loopback the name server's address");
        return 1;
    }
    std::unique_ptr<DnsResponder> server = failingServer(c.server);
    if (server && !server->Bound()) {
        out.line("fail the name server cannot bind its port");
        return 1;
    }

    TempGatewayEnv env("velmargw07");
    env.createGatewayFolders();
    GateMonListener monitor;
    GateMonListener service;
    testsupport::writeAliceChannel7Configuration(env, registrar.Port(), "secret", monitor.port(), service.port(),
                                                 kPbxName, {{"RegistrationRetry", "1"}});
    const auto log = env.channelDataFolder() / "VelmarTolvane.log";
    // A late name server answers in the end: the registration is slow rather than failed.
    const bool fails = c.server != NameServer::Late;
    // Whichever finds the failure first: the registration (503), or the PBX checker, which then stops the line.
    const std::string pbx = std::string("PBX server [") + kPbxName + ":" + std::to_string(registrar.Port()) + "]";
    auto failureShows = [&] {
        const auto end = steady_clock::now() + kFailureShows;
        for (;;) {
            const std::string text = readLog(log);
            if (text.find("Channel cannot register to PBX, SIP error code 503") != std::string::npos
                || text.find(pbx + " is NOT reachable") != std::string::npos)
                return true;
            if (steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(100ms);
        }
    };

    // 1. Stopped while it starts, when the first look-ups may still wait for the name server.
    {
        ChildProcess channel(kProgram, {"run"});
        std::this_thread::sleep_for(3s);
        expectPromptStop(channel, checks, out, "3 s after the start");
    }

    // 2. The name service fails: the failure is reported, the channel stays idle and stops at once.
    std::filesystem::remove(log);
    {
        ChildProcess channel(kProgram, {"run"});
        if (fails && !checks.check(failureShows(), "the failure is reported"))
            out.line("note log:\n" + readLog(log));
        // The window begins once the channel has started: the cost of its start is not the failure's.
        checks.check(waitForLogText(log, "Synchronization thread is running", kFailureShows),
                     "the channel has started");
        std::this_thread::sleep_for(1s);
        expectIdle(channel, checks, out);
        expectPromptStop(channel, checks, out, "while the name service fails");
    }

    // 3. The name service comes back while the channel runs: it registers within one retry interval.
    std::filesystem::remove(log);
    ChildProcess channel(kProgram, {"run"});
    if (fails) {
        checks.check(failureShows(), "the failure is reported again");
        if (c.server == NameServer::Unreachable)
            checks.check(run(std::string("ip addr add ") + kNameServer + "/32 dev lo") == 0, "the route comes back");
        server.reset();
        server = std::make_unique<DnsResponder>(kNameServer, kPbxName, "127.0.0.1", DnsResponder::Mode::Answer);
        checks.check(server->Bound(), "the name server answers again");
    }
    const bool registered = waitForLogText(log, "Registration to PBX succeeded", kRetryInterval + 15s);
    checks.check(registered, "the channel registers without a restart");
    if (!registered)
        out.line("note log:\n" + readLog(log));
    expectPromptStop(channel, checks, out, "once registered");
    return checks.failed() == 0 ? 0 : 1;
}

// Runs in the private namespaces: the PBX's address routes into a link where nothing answers, so a datagram
// goes unanswered and a connection never completes; then the PBX appears at that address.
int runUnroutablePbx(int transport, const ForkedChild::Output& out)
{
    vt_test::TempFolder folder;
    if (const std::string problem = enterPrivateNetwork(folder); !problem.empty()) {
        out.line("skip " + problem);
        return kNoNamespace;
    }
    Checks checks(out);
    const std::string pbxAddress = "10.60.0.1";
    // A veth pair whose far end has no address: with the PBX's neighbour entry fixed, what is sent to it
    // leaves and is never answered.
    if (run("ip link add vt-nowhere type veth peer name vt-void") != 0 || run("ip link set vt-void up") != 0
        || run("ip addr add 10.60.0.2/24 dev vt-nowhere") != 0 || run("ip link set vt-nowhere up") != 0
        || run("ip neigh add " + pbxAddress + " lladdr 02:00:00:00:00:01 dev vt-nowhere") != 0) {
        out.line("fail cannot make the interface that drops the PBX's packets");
        return 1;
    }
    TempGatewayEnv env("velmargw07");
    env.createGatewayFolders();
    GateMonListener monitor;
    GateMonListener service;
    const int port = testsupport::FreeLocalPort(1);
    testsupport::writeAliceChannel7Configuration(env, port, "secret", monitor.port(), service.port(), pbxAddress,
        {{"RegistrationRetry", "1"}, {"SIPTransport", std::to_string(transport)}});
    const auto log = env.channelDataFolder() / "VelmarTolvane.log";
    const std::string pbx = "PBX server [" + pbxAddress + ":" + std::to_string(port) + "]";

    auto unreachableShows = [&] {
        const bool failed = waitForLogText(log, pbx + " is NOT reachable", kFailureShows);
        if (!checks.check(failed, "the PBX is found unreachable"))
            out.line("note log:\n" + readLog(log));
    };
    {
        ChildProcess channel(kProgram, {"run"});
        unreachableShows();
        expectIdle(channel, checks, out);
        expectPromptStop(channel, checks, out, "while the PBX is unreachable");
    }

    // The PBX appears at its address: the channel registers without a restart.
    std::filesystem::remove(log);
    ChildProcess channel(kProgram, {"run"});
    unreachableShows();
    checks.check(run("ip addr add " + pbxAddress + "/32 dev lo") == 0, "the PBX's address is reachable");
    KamailioRegistrar::Options options;
    options.port = port;
    options.alsoAddress = pbxAddress;
    KamailioRegistrar registrar(options);
    if (!checks.check(registrar.Ok(), "kamailio runs at the PBX's address"))
        out.line("note " + registrar.Log());
    const bool registered = waitForLogText(log, "Registration to PBX succeeded", kRetryInterval + 15s);
    if (!checks.check(registered, "the channel registers without a restart"))
        out.line("note log:\n" + readLog(log));
    expectPromptStop(channel, checks, out, "once registered");
    return checks.failed() == 0 ? 0 : 1;
}

// Runs the body in a forked child and turns its lines into the test's result.
void expectChildPasses(const std::function<int(const ForkedChild::Output&)>& body)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    ForkedChild child(body);
    std::string transcript;
    for (std::string line = child.readLine(); !line.empty(); line = child.readLine()) {
        transcript += line + "\n";
        if (line.rfind("cpu ", 0) == 0)
            std::cout << "[ channel  ] " << line << "\n";
        if (line.rfind("skip ", 0) == 0)
            GTEST_SKIP() << line;
        EXPECT_NE(line.rfind("fail ", 0), 0u) << line;
    }
    EXPECT_EQ(child.wait(), 0) << transcript;
}

class ChannelUnroutablePbxThreads : public ::testing::TestWithParam<int> {};

TEST_P(ChannelUnroutablePbxThreads, StaysIdleAndRegistersWhenThePbxAppears)
{
    const int transport = GetParam();
    expectChildPasses([transport](const ForkedChild::Output& out) { return runUnroutablePbx(transport, out); });
}

INSTANTIATE_TEST_SUITE_P(Transports, ChannelUnroutablePbxThreads, ::testing::Values(0, 1),
    [](const ::testing::TestParamInfo<int>& param) { return std::string(param.param == 0 ? "UDP" : "TCP"); });

class ChannelNetworkFailureThreads : public ::testing::TestWithParam<NetworkCase> {};

TEST_P(ChannelNetworkFailureThreads, StaysIdleStopsAtOnceAndRegistersWhenTheNameServiceReturns)
{
    const NetworkCase c = GetParam();
    expectChildPasses([c](const ForkedChild::Output& out) { return runCase(c, out); });
}

INSTANTIATE_TEST_SUITE_P(Cases, ChannelNetworkFailureThreads,
    ::testing::Values(NetworkCase {"NoRouteToTheNameServer", NameServer::Unreachable},
                      NetworkCase {"SilentNameServer", NameServer::Silent},
                      NetworkCase {"NameServerAnsweringAfter10s", NameServer::Late},
                      NetworkCase {"RefusingNameServer", NameServer::Refusing}),
    [](const ::testing::TestParamInfo<NetworkCase>& param) { return std::string(param.param.name); });

} // namespace
