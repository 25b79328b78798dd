// The whole gateway at its largest: N channels (99 by default, the most the account names allow) with every
// program real (the gateway installed, kamailio as the PBX, the service under the built-in supervisor, each
// channel's Skype stand-in and host under its own account, the window open offscreen), beside M other idle
// processes (200 by default, as a server has). It runs as the demo's driver does (see WholeGatewayRun.h).
//
// Prints: the time until every channel is registered and signed in, beside the 7 s the service waits after
// each Skype client's start; the idle CPU of the service, of all hosts, of all Skype stand-ins and of the
// window as shares of one core, the hosts' beside as many processes doing only an idle channel's per-second
// work (the least they can cost on this machine); their resident and proportional memory, threads and descriptors; 20 calls at
// once (fewer with fewer channels) with each side's tone checked and its dropouts counted; five hosts killed
// at once, and the time until the window shows them stopped, until they run again and until the window shows
// them back; the master channel's log growth per call; the time `VelmarTolvaneMon close` takes and the
// service's stop; each figure against its aim where one is set.
//
// Root only: the accounts live in a private mount namespace and the processes in a PID namespace of the
// program's own (the whole-gateway test's fixture), so nothing of it outlives the run.
//
// usage: bench_gateway_scale [--quick] [--channels=N] [--others=M]

#include "BenchTable.h"
#include "ScaleBench.h"
#include "CallsAtOnce.h"
#include "GatewayParts.h"
#include "IdleWorkReferences.h"

#include "gateway/WholeGatewayFixture.h"
#include "support/ForkedChild.h"
#include "support/LiveProcesses.h"
#include "support/WaitUntil.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

bench::ScaleOptions g_options;

// The service waits 7 s after each Skype client it starts before it looks at the next channel, and up to
// 2 s more for the client's confirmation.
constexpr double kWaitAfterSkypeStartSeconds = 7.0;
constexpr double kConfirmationWaitSeconds = 2.0;
// The run loop's pass: every channel checked, then 5 s.
constexpr double kPassSeconds = 5.0;
constexpr int kMostCallsAtOnce = 20;
constexpr int kKilledHosts = 5;
// The aims at 99 channels and 200 other processes.
constexpr double kServiceAimPercent = 1.0;
constexpr double kWindowAimPercent = 2.0;
constexpr double kGatewayAimPercent = 6.0;
constexpr double kRowCurrentAimSeconds = 2.0;
constexpr double kCloseAimSeconds = 2.0;

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long long FileSize(const std::filesystem::path& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<long long>(size);
}

// The threads of every process of a part, read together (thread ids are unique across processes).
bench::ThreadReading ReadPartThreads(const std::vector<pid_t>& pids)
{
    bench::ThreadReading reading;
    for (pid_t pid : pids)
        reading.threads.merge(bench::ReadThreads(pid).threads);
    return reading;
}

std::vector<pid_t> HostsOf(int number)
{
    const passwd* account = getpwnam(vt_gateway::gatewayAccountName(number).c_str());
    return account ? vt_test::liveProcessesOf(account->pw_uid, "VelmarTolvane") : std::vector<pid_t>{};
}

// Five channels spread over the list, the master (01) and the last among them.
std::vector<int> KilledChannels(int channels)
{
    std::vector<int> numbers;
    for (int k = 0; k < kKilledHosts; ++k) {
        const int number = 1 + k * (channels - 1) / (kKilledHosts - 1);
        if (std::find(numbers.begin(), numbers.end(), number) == numbers.end())
            numbers.push_back(number);
    }
    return numbers;
}

// When each killed host's channel was seen again, by its processes and in the window's list.
struct Restart {
    int killed = 0;
    double shownStopped = -1; // the last of the rows to leave "ready"
    double running = -1;      // the last of the new hosts to run
    double shownBack = -1;    // the last of the rows to show its channel registered and signed in again
};

Restart KillHosts(vt_gateway::WholeGatewayRun& run, const std::vector<int>& numbers, std::chrono::seconds bound)
{
    Restart restart;
    std::map<int, pid_t> old;
    for (int number : numbers) {
        const auto hosts = HostsOf(number);
        if (hosts.size() == 1)
            old[number] = hosts.front();
    }
    const auto killed = std::chrono::steady_clock::now();
    for (const auto& [number, pid] : old)
        restart.killed += kill(pid, SIGKILL) == 0 ? 1 : 0;
    std::map<int, double> stopped, running, back;
    const double patience = static_cast<double>(bound.count());
    while (SecondsSince(killed) < patience && static_cast<int>(back.size()) < restart.killed) {
        const std::string list = run.windowListNow();
        for (const auto& [number, pid] : old) {
            const double now = SecondsSince(killed);
            const bool ready = vt_gateway::rowReady(vt_gateway::windowRowOf(list, number));
            if (!ready && !stopped.contains(number))
                stopped[number] = now;
            if (!running.contains(number)) {
                const auto hosts = HostsOf(number);
                if (hosts.size() == 1 && hosts.front() != pid)
                    running[number] = now;
            }
            if (ready && stopped.contains(number) && !back.contains(number))
                back[number] = now;
        }
        std::this_thread::sleep_for(50ms);
    }
    const auto last = [&](const std::map<int, double>& seen) {
        double latest = -1;
        for (const auto& [number, at] : seen)
            latest = std::max(latest, at);
        return static_cast<int>(seen.size()) == restart.killed ? latest : -1.0;
    };
    restart.shownStopped = last(stopped);
    restart.running = last(running);
    restart.shownBack = last(back);
    return restart;
}

class GatewayScale : public vt_gateway::WholeGatewayFixture {
protected:
    void TearDown() override
    {
        others.clear();
        WholeGatewayFixture::TearDown();
    }

    std::vector<std::unique_ptr<ForkedChild>> others;
};

TEST_F(GatewayScale, IdleInCallsRestartedClosedAndStopped)
{
    const int calls = std::min(kMostCallsAtOnce, g_options.channels - 1);
    // The other processes first, before any thread of the run: a fork copies only the forking thread.
    others = bench::StartIdleProcesses(g_options.others);

    vt_gateway::WholeGatewayRun::Options options;
    options.channels = g_options.channels;
    options.extensions = std::max(1, calls);
    options.offscreenWindow = true;
    options.buildFolder = VT_BUILD_DIR;
    options.pluginFolder = VT_BUILD_DIR "/tests/qtplugins";
    options.picture = scratch() + "/monitor-window.png";
    options.print = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
    run.emplace(options);
    vt_gateway::WholeGatewayRun& gateway = *run;
    std::printf("%d channels, %d extensions, %d other idle processes\n", g_options.channels, options.extensions,
                g_options.others);

    ASSERT_TRUE(gateway.startUp());
    const double startUp = gateway.startUpSeconds();
    const auto windowOpening = std::chrono::steady_clock::now();
    ASSERT_TRUE(gateway.openWindow());
    const double windowReady = SecondsSince(windowOpening);

    // Idle: a registration's transaction ends 5 s after its answer; the window holds whole passes.
    std::this_thread::sleep_for(7s);
    const bench::GatewayParts parts = bench::FindGatewayParts(g_options.channels, gateway.windowPid());
    const std::vector<std::vector<pid_t>> groups = bench::PartGroups(parts);
    // Beside the hosts, as many processes doing only the per-second work an idle channel must do, each as
    // large as a host, measured in the same windows: what the hosts' share cannot come below on this machine.
    const long long hostResidentKb =
        bench::FootprintOf(parts.hosts).rssKb / static_cast<long long>(std::max<std::size_t>(1, parts.hosts.size()));
    bench::IdleWorkReferences references;
    const bool referencesStarted = references.Start(static_cast<int>(parts.hosts.size()), 0, hostResidentKb);
    if (!referencesStarted)
        std::printf("   FAIL %s\n", references.Failure().c_str());
    std::this_thread::sleep_for(2s);
    std::vector<std::vector<pid_t>> measured = groups;
    measured.push_back(references.Pids());
    const double idleWindow = 2 * kPassSeconds;
    const int rounds = g_options.quick ? 1 : 3;
    const long long masterLogBefore = FileSize(gateway.hostLog(1));
    std::printf("idle windows begin (service %s)\n",
                parts.service.empty() ? "not found" : std::to_string(parts.service.front()).c_str());
    const bench::ThreadReading serviceThreadsBefore = ReadPartThreads(parts.service);
    const bench::ThreadReading windowThreadsBefore = ReadPartThreads(parts.window);
    const bench::ThreadReading hostThreadsBefore = ReadPartThreads(parts.hosts);
    const auto idleStart = std::chrono::steady_clock::now();
    const std::vector<bench::GroupCpu> idle = bench::MeasureGroupsMedian(measured, idleWindow, rounds);
    const double idleSeconds = SecondsSince(idleStart);
    const auto serviceThreads = bench::ThreadUsageBetween(serviceThreadsBefore, ReadPartThreads(parts.service));
    const auto windowThreads = bench::ThreadUsageBetween(windowThreadsBefore, ReadPartThreads(parts.window));
    const auto hostThreads = bench::ThreadUsageBetween(hostThreadsBefore, ReadPartThreads(parts.hosts));
    const long long masterLogIdle = FileSize(gateway.hostLog(1)) - masterLogBefore;
    references = {};
    std::vector<bench::Footprint> footprints;
    for (const auto& group : groups)
        footprints.push_back(bench::FootprintOf(group));

    // Calls at once: the master's log before and after, and every row ready again after them.
    std::printf("== %d calls at once through channels 02..%02d\n", calls, calls + 1);
    const long long masterLogBeforeCalls = FileSize(gateway.hostLog(1));
    const bench::CallsAtOnceResult inCalls = bench::RunCallsAtOnce(gateway, calls, g_options.quick ? 5.0 : 10.0);
    for (const std::string& failure : inCalls.failures)
        std::printf("   FAIL %s\n", failure.c_str());
    const bool settled = testsupport::waitUntil(
        [&] { return vt_gateway::readyRows(gateway.windowListNow()) == g_options.channels; }, 120s);
    const long long masterLogCalls = FileSize(gateway.hostLog(1)) - masterLogBeforeCalls;

    const std::vector<int> killedNumbers = KilledChannels(g_options.channels);
    std::printf("== kill -9 of %zu hosts\n", killedNumbers.size());
    const Restart restart = KillHosts(gateway, killedNumbers, 180s);

    const bool closed = gateway.closeWindow();
    const double closeSeconds = gateway.closeSeconds();
    const bool stopped = gateway.stopService();
    const double stopSeconds = gateway.stopSeconds();

    std::printf("\n%d channels (the gateway's own accounts, each with its Skype stand-in and channel host) beside "
                "%d other idle processes and %d extensions (baresip)\n",
                g_options.channels, g_options.others, options.extensions);
    std::printf("processes found: service %zu, hosts %zu, Skype clients %zu, window %zu; idle measured in %d window(s) "
                "of %.0f s (%.1f s in all), each part's median\n",
                parts.service.size(), parts.hosts.size(), parts.clients.size(), parts.window.size(), rounds, idleWindow,
                idleSeconds);
    bench::PrintMachine();

    bench::Table start("Start-up", "measured", "Parts' waits", "s");
    start.Row("service start to every channel ready", startUp, kWaitAfterSkypeStartSeconds * g_options.channels,
              bench::Format("7 s after each Skype start; with up to 2 s of confirmation each: %.0f s",
                   (kWaitAfterSkypeStartSeconds + kConfirmationWaitSeconds) * g_options.channels));
    start.Line("window opened to every row ready", bench::Format("%.1f s", windowReady));
    start.Print();

    bench::Table cpu("Idle CPU, every process of each part together", "measured", "aim", "% of one core");
    double gatewayPercent = 0.0;
    bool allRan = true;
    allRan = allRan && idle[groups.size()].running;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        allRan = allRan && idle[g].running;
        if (g != 2)
            gatewayPercent += idle[g].percentOfCore;
    }
    cpu.Row("service", idle[0].percentOfCore, kServiceAimPercent);
    const double perHost = idle[1].percentOfCore / static_cast<double>(std::max<std::size_t>(1, parts.hosts.size()));
    cpu.Line("channel hosts", bench::Format("%.2f   (%.3f per host)", idle[1].percentOfCore, perHost));
    cpu.Line("Skype clients (stand-ins, not the gateway's)", bench::Format("%.2f", idle[2].percentOfCore));
    cpu.Row("window", idle[3].percentOfCore, kWindowAimPercent, "with the list-reading plug-in, a look each 200 ms");
    cpu.Row("whole gateway (service, hosts, window)", gatewayPercent, kGatewayAimPercent);
    cpu.Print();
    const double referencePercent = idle[groups.size()].percentOfCore;
    bench::Table floor(bench::Format("The hosts beside %zu processes doing only an idle channel's per-second work (a "
                                     "held PBX connection looked at and a state record to each of two listeners, by "
                                     "one thread, each grown to a host's %.1f MB), measured in the same windows",
                                     parts.hosts.size(), static_cast<double>(hostResidentKb) / 1024.0),
                       "measured", "reference", "% of one core");
    floor.Row("channel hosts", idle[1].percentOfCore, referencePercent);
    floor.Row("whole gateway, and with the reference in the hosts' place", gatewayPercent,
              gatewayPercent - idle[1].percentOfCore + referencePercent);
    floor.Print();
    bench::PrintThreadUsage("The service idle, by thread name (every idle window together)", serviceThreads,
                            idleSeconds);
    bench::PrintThreadUsage("The window idle, by thread name (every idle window together)", windowThreads, idleSeconds);
    bench::PrintThreadUsage("The channel hosts idle, by thread name (every host and idle window together)", hostThreads,
                            idleSeconds);

    bench::Table memory("Footprint idle, each part's processes together", "resident MB", "proportional MB",
                        "threads, descriptors");
    for (std::size_t g = 0; g < groups.size(); ++g)
        memory.Row(bench::kPartNames[g], static_cast<double>(footprints[g].rssKb) / 1024.0,
                   static_cast<double>(footprints[g].pssKb) / 1024.0,
                   std::to_string(footprints[g].threads) + " threads, " + std::to_string(footprints[g].descriptors) +
                       " descriptors");
    memory.Print();

    bench::Table callTable(std::to_string(calls) + " calls at once, each Skype user to its own extension", "", "",
                           "each side's tone checked");
    callTable.Line("answered on both sides", bench::Format("%d of %d placed, all within %.1f s of the first", inCalls.answered,
                                                  inCalls.placed, inCalls.allAnsweredSeconds));
    callTable.Line("heard both ways without dropouts", bench::Format("%d of %d", inCalls.heardOk, inCalls.placed));
    callTable.Line("silent 20 ms windows, Skype / extension side",
                   std::to_string(inCalls.skypeSideDropouts) + " / " + std::to_string(inCalls.extensionSideDropouts) +
                       " (" + std::to_string(inCalls.unexplainedExtensionDropouts) +
                       " of the extension side's not explained by a hold of the Skype stand-in's sender)");
    callTable.Line("least share of 20 ms windows with the tone", bench::Format("%.1f %%", inCalls.leastToneShare * 100));
    callTable.Line("every row ready again after the calls", settled ? "yes" : "NO, within 120 s");
    const double logPerCall = calls ? static_cast<double>(masterLogCalls) / calls : 0.0;
    const double logIdlePerMinute = static_cast<double>(masterLogIdle) / idleSeconds * 60;
    callTable.Line("master channel's log, per call",
                   bench::Format("%.0f bytes (idle: %.0f bytes a minute)", logPerCall, logIdlePerMinute));
    callTable.Print();

    bench::Table aims("Restart, close and stop against the aims", "measured", "aim", "s");
    const std::string killedText = std::to_string(restart.killed) + " hosts killed";
    if (restart.shownStopped >= 0)
        aims.Row(killedText + ", to the window showing them", restart.shownStopped, kRowCurrentAimSeconds);
    else
        aims.Line(killedText + ", to the window showing them", "NOT SHOWN");
    aims.Line("... to every one running again",
              restart.running >= 0 ? bench::Format("%.1f s", restart.running) + bench::Format(" (a pass waits %.0f s)", kPassSeconds)
                                   : std::string("NOT ALL within 180 s"));
    aims.Line("... to the window showing every one ready",
              restart.shownBack >= 0 ? bench::Format("%.1f s", restart.shownBack) : std::string("NOT ALL within 180 s"));
    if (closed)
        aims.Row("VelmarTolvaneMon close to the window's end", closeSeconds, kCloseAimSeconds);
    else
        aims.Line("VelmarTolvaneMon close to the window's end", "FAILED");
    aims.Line("service stop to STOPPED", stopped ? bench::Format("%.1f s", stopSeconds) : std::string("FAILED"));
    aims.Print();

    EXPECT_TRUE(allRan);
    EXPECT_TRUE(referencesStarted);
    EXPECT_EQ(inCalls.heardOk, calls);
    EXPECT_TRUE(settled);
    EXPECT_GE(restart.shownBack, 0);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(stopped);
    for (const std::string& failure : gateway.failures())
        ADD_FAILURE() << failure;
}

} // namespace

int main(int argc, char** argv)
{
    return bench::RunScaleBenchmark(argc, argv, g_options, 2,
                                    "The whole gateway at its largest: start-up, idle CPU and footprint of its parts, "
                                    "calls at once, killed hosts, the window's close and the service's stop.");
}
