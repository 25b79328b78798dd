// The monitor at the gateway's largest: N channels (99 by default, the most the account names allow),
// each a local account with its Skype client and channel host running, beside M other idle processes
// (200 by default, as a server has), with the window open over the real manager and channel processes.
// The clients and hosts are stand-ins under the real image names ("Skype" sleeps, "VelmarTolvane" sends
// an idle channel's state record to the window once a second): what is measured is the monitor's side.
//
// Prints: the time a look at the processes takes for a pass of the service (every channel checked twice)
// and for a second of the window's drawing (one record a second per channel, drawn in ticks of 200 ms; a
// repeated record takes no look, and every row's processes are looked at together every 1.5 s),
// with the one look shared as now beside a full look at every process of the computer per check, as each
// check looked before, both measured in the same run; the idle CPU of the service (a process of its own
// running the channel manager as the service does: passes, state listener, checkers) and of the window
// (this process: the manager as the window runs it, drawing every channel's records), as shares of one
// core, beside what the full looks alone would cost; the time until the window shows five hosts killed at
// once as stopped, and the time its quit request takes; and each figure against its aim.
//
// Root only: the accounts live in a private mount namespace and the processes in a PID namespace of the
// program's own (the accounts tests' fixture), so nothing of it outlives the run.
//
// The PBX ("localhost") and the Skype site listen on ports of this computer, as in a deployment that reaches
// them: each checker holds one connection. With --refusing-servers both refuse every connection instead, and
// each checker tries again every 200 ms.
//
// usage: bench_monitor_scale [--quick] [--channels=N] [--others=M] [--refusing-servers]

#include "BenchTable.h"
#include "ScaleBench.h"

#include "ProcessUsage.h"

#include "monitor/service/channels/ChannelProcessFactory.h"
#include "monitor/service/manager/IRunLoopClock.h"
#include "monitor/service/presentation/MonitorStateTexts.h"
#include "monitor/service/manager/TolvaneMgr.h"
#include "monitor/ui/PortList.h"
#include "monitor/ui/TolvaneMonDlg.h"
#include "platform/ManualResetEvent.h"
#include "platform/ProcessListing.h"
#include "platform/ProcessTable.h"

#include "support/AccountsGateway.h"
#include "support/AccountsNamespace.h"
#include "support/ForkedChild.h"
#include "support/GateMonListener.h"
#include "support/LocalPorts.h"
#include "support/RunAsAccount.h"
#include "support/SecretText.h"
#include "support/monitor/ManagerFakes.h"
#include "support/monitor/ManagerRig.h"
#include "support/monitor/OffscreenQt.h"
#include "support/monitor/RecordingMessageBoxes.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTableWidget>
#include <QTimer>

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

bench::ScaleOptions g_options;
bool g_refusingServers = false;

constexpr const char* kAccountPassword = "Chan-Secret.42";
// The service's run loop checks every channel once a pass and waits 25 slices of 200 ms after it.
constexpr double kPassPeriodSeconds = 5.0;
constexpr double kDrawTickSeconds = 0.2;
constexpr double kProcessRefreshSeconds = 1.5;
// The aims at 99 channels and 200 other processes, idle.
constexpr double kServiceAimPercent = 1.0;
constexpr double kWindowAimPercent = 2.0;
constexpr double kRowCurrentAimSeconds = 2.0;
constexpr double kCloseAimSeconds = 2.0;

std::string accountName(int number)
{
    char name[24];
    std::snprintf(name, sizeof name, "velmargw%02d", number);
    return name;
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The look every check took before the shared listing: every process of the computer read, its status
// and its command line. Returns how many processes it read.
int FullScan()
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return 0;
    int read = 0;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        if (platform::readProcess(static_cast<pid_t>(pid)))
            ++read;
    }
    closedir(proc);
    return read;
}

double ThreadCpuSeconds()
{
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

// The median CPU time of `look`, in seconds: on a busy machine its wall time also holds the waits for a core.
template <class Look>
double MedianSeconds(int rounds, Look&& look)
{
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        const double start = ThreadCpuSeconds();
        look();
        times.push_back(ThreadCpuSeconds() - start);
    }
    return bench::Percentile(times, 50);
}

// What the monitor looks at now for `checks` status checks of each account: one listing, and the files of
// each account's own processes read once.
void SharedLook(const std::vector<uid_t>& uids, int checks)
{
    platform::ProcessListing listing;
    if (!listing.take())
        return;
    std::size_t found = 0;
    for (int check = 0; check < checks; ++check) {
        for (uid_t uid : uids)
            found += listing.processesOf(uid).size();
    }
    bench::KeepAlive(&found);
}

// Runs the window's event loop for `seconds`, sleeping when there is nothing to do as the program does.
void RunEventLoop(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)), &loop, &QEventLoop::quit);
    loop.exec();
}

class MonitorScale : public vt_test::AccountsNamespaceTest {
protected:
    void SetUp() override
    {
        AccountsNamespaceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const auto made = std::chrono::steady_clock::now();
        for (int number = 1; number <= g_options.channels; ++number) {
            addAccount(accountName(number), kAccountPassword, true);
            ASSERT_FALSE(HasFatalFailure());
            vt_test::setAccountSkypeUser(accountName(number), "chan.user" + std::to_string(number));
            ASSERT_FALSE(HasFatalFailure());
        }
        std::printf("%d accounts made in %.1f s\n", g_options.channels, SecondsSince(made));
        rig.emplace();
        pbx.emplace();
        skypeSite.emplace();
        if (!g_refusingServers) {
            ASSERT_TRUE(pbx->listen());
            ASSERT_TRUE(skypeSite->listen());
        }
        rig->env.setVariable("VELMAR_SKYPE_CHECK_HOST", "127.0.0.1:" + std::to_string(skypeSite->port()));
        vt_test::openGatewayToAccounts(rig->env);
        rig->installSkype(placeProgram("/bin/sleep", "Skype"));
        hostProgram = placeProgram(VT_BENCH_BIN_DIR "/bench_idle_channel_stand_in", "VelmarTolvane");
        monitorPort = testsupport::FreeLocalPort();
        servicePort = testsupport::FreeLocalPort();
        vt_test::GatewayConfigWriter config;
        config.general()
            .set("TraceLog", "info warning error")
            .set("MonitorPort", monitorPort)
            .set("ServicePort", servicePort)
            .set("MasterPort", testsupport::FreeLocalPort())
            .set("PBXAddress", "localhost")
            .set("PBXPort", pbx->port())
            .set("AutoStartInitDelay", 0)
            .set("AccountPrefix", "velmargw")
            .set("AccountPass", vt_test::utf16Base64Form(kAccountPassword));
        for (int number = 1; number <= g_options.channels; ++number)
            vt_test::ManagerRig::writeChannel(config, number - 1, number, "user" + std::to_string(number),
                                              6000 + 2 * number);
        rig->writeConfig(config);
    }

    void TearDown() override
    {
        service.reset();
        dialog.reset();
        rig.reset(); // the manager and its log, before the accounts go
        pbx.reset();
        skypeSite.reset();
        hosts.clear();
        skypes.clear();
        others.clear();
        AccountsNamespaceTest::TearDown();
    }

    // Every process starts before the manager's threads: a fork copies only the forking thread.
    void StartProcesses()
    {
        others = bench::StartIdleProcesses(g_options.others);
        const std::string skype = programsFolder() + "/other/Skype";
        for (int number = 1; number <= g_options.channels; ++number) {
            const passwd* entry = getpwnam(accountName(number).c_str());
            ASSERT_NE(entry, nullptr) << accountName(number);
            const vt_test::LocalAccount account{entry->pw_uid, entry->pw_gid, entry->pw_dir};
            skypes.push_back(vt_test::startAsAccount({skype, "infinity"}, account));
            hosts.push_back(vt_test::startAsAccount(
                {hostProgram, std::to_string(servicePort), std::to_string(monitorPort), std::to_string(number)},
                account));
        }
    }

    // The service's channel manager in a process of its own, as the service program runs it; it finds
    // every channel running and so only checks them, pass after pass.
    void StartService()
    {
        const std::string binFolder = programsFolder() + "/other/";
        service = std::make_unique<ForkedChild>([binFolder](const ForkedChild::Output&) {
            vt_test::FakeGatewayService gatewayService;
            vt_test::FakeDesktopOpener opener;
            monitor::CRunLoopClock runClock;
            monitor::CTolvaneMgr serviceManager(monitor::ManagerServices{
                gatewayService, runClock, opener, nullptr, monitor::channelProcessFactory({binFolder, nullptr})});
            platform::ManualResetEvent stop;
            serviceManager.serviceRun(stop);
            return 0;
        });
    }

    void OpenWindow()
    {
        vt_test::ensureOffscreenApplication();
        manager = std::make_unique<monitor::CTolvaneMgr>(monitor::ManagerServices{
            rig->service, clock, rig->opener, &boxes,
            monitor::channelProcessFactory({programsFolder() + "/other/", &rig->opener})});
        dialog.emplace(monitor::ui::MonitorWindowParts{*manager, rig->service, nullptr, nullptr}, boxes);
        dialog->initDialog();
    }

    bool RowReady(int row) const
    {
        const QTableWidgetItem* sip = dialog->portList().item(row, 3);
        return monitor::ui::rowImage(dialog->portList(), row) == monitor::kImageReady && sip &&
               sip->text() == "Registered";
    }
    int ReadyRows() const
    {
        int ready = 0;
        for (int row = 0; row < dialog->portList().rowCount(); ++row)
            ready += RowReady(row) ? 1 : 0;
        return ready;
    }
    bool AllRowsReady() const { return ReadyRows() == g_options.channels; }
    int RowOf(int number) const
    {
        for (int row = 0; row < dialog->portList().rowCount(); ++row) {
            const auto channel = monitor::ui::rowChannel(dialog->portList(), row);
            if (channel && channel->hasAccount(number))
                return row;
        }
        return -1;
    }

    std::optional<vt_test::ManagerRig> rig;
    // The servers the checkers probe: listening, unless the run asks for refusing ones.
    std::optional<vt_test::RefusingPort> pbx;
    std::optional<vt_test::RefusingPort> skypeSite;
    monitor::CRunLoopClock clock;
    testsupport::RecordingMessageBoxes boxes;
    std::unique_ptr<monitor::CTolvaneMgr> manager;
    std::optional<monitor::ui::CTolvaneMonDlg> dialog;
    std::string hostProgram;
    int monitorPort = 0;
    int servicePort = 0;
    std::unique_ptr<ForkedChild> service;
    std::vector<std::unique_ptr<ForkedChild>> others;
    std::vector<std::unique_ptr<ForkedChild>> skypes;
    std::vector<std::unique_ptr<ForkedChild>> hosts;
};

TEST_F(MonitorScale, IdleAndAKilledHost)
{
    StartProcesses();
    ASSERT_FALSE(HasFatalFailure());
    StartService();
    const auto opened = std::chrono::steady_clock::now();
    OpenWindow();
    // The window logs on to every channel's account as it loads them, which on a loaded machine takes minutes.
    ASSERT_TRUE(vt_test::processEventsUntil([&] { return dialog->portList().rowCount() == g_options.channels; }, 600s))
        << dialog->portList().rowCount() << " rows";
    const double allListed = SecondsSince(opened);
    ASSERT_TRUE(vt_test::processEventsUntil([&] { return AllRowsReady(); }, 60s)) << ReadyRows() << " rows ready";
    const double allReady = SecondsSince(opened);

    // The service and the window side by side, as the two programs run on one computer; the measured
    // window holds whole periods of the service's passes.
    const double window = g_options.quick ? 2 * kPassPeriodSeconds : 4 * kPassPeriodSeconds;
    RunEventLoop(1.0);
    std::printf("idle window of %.0f s begins\n", window);
    const bench::ThreadReading serviceThreadsBefore = bench::ReadThreads(service->pid());
    const bench::ThreadReading windowThreadsBefore = bench::ReadThreads(getpid());
    const bench::Usage serviceBefore = bench::UsageOf(service->pid());
    const double windowBefore = bench::ProcessCpuSeconds();
    const auto measured = std::chrono::steady_clock::now();
    RunEventLoop(window);
    const double seconds = SecondsSince(measured);
    const bench::Usage serviceAfter = bench::UsageOf(service->pid());
    const auto serviceThreads = bench::ThreadUsageBetween(serviceThreadsBefore, bench::ReadThreads(service->pid()));
    const auto windowThreads = bench::ThreadUsageBetween(windowThreadsBefore, bench::ReadThreads(getpid()));
    const double serviceCpu = serviceAfter.cpuSeconds - serviceBefore.cpuSeconds;
    const double windowCpu = bench::ProcessCpuSeconds() - windowBefore;
    const bool serviceRan = serviceBefore.running && serviceAfter.running && serviceAfter.rssKb > 0;
    const bool stillReady = AllRowsReady();
    // The service would start the killed hosts again; here only the window's view of them is measured.
    service.reset();

    // The looks at the processes alone, as each pass and each second of drawing takes them now and took
    // them before: a pass checks every channel twice; the window, whose idle channels repeat their records,
    // checks every channel together once a refresh, and before checked each record.
    std::vector<uid_t> uids;
    for (int number = 1; number <= g_options.channels; ++number) {
        if (const passwd* entry = getpwnam(accountName(number).c_str()))
            uids.push_back(entry->pw_uid);
    }
    int processes = 0;
    const double scan = MedianSeconds(21, [&] { processes = FullScan(); });
    const double sharedPass = MedianSeconds(21, [&] { SharedLook(uids, 2); });
    const double everyAccount = MedianSeconds(21, [&] { SharedLook(uids, 1); });
    const double sharedDrawingSecond = everyAccount / kProcessRefreshSeconds;

    // Five hosts killed at once, spread over the list; their rows must show them stopped.
    std::vector<int> killed;
    for (int number : {1, g_options.channels / 4, g_options.channels / 2, 3 * g_options.channels / 4, g_options.channels}) {
        if (number >= 1 && std::find(killed.begin(), killed.end(), number) == killed.end())
            killed.push_back(number);
    }
    std::vector<int> rows;
    for (int number : killed)
        rows.push_back(RowOf(number));
    const auto kill = std::chrono::steady_clock::now();
    for (int number : killed)
        ::kill(hosts[static_cast<std::size_t>(number - 1)]->pid(), SIGKILL);
    const bool shown = vt_test::processEventsUntil(
        [&] {
            return std::all_of(rows.begin(), rows.end(), [&](int row) {
                return row >= 0 && monitor::ui::rowImage(dialog->portList(), row) == monitor::kImageStopped;
            });
        },
        60s);
    const double shownDown = SecondsSince(kill);

    // A close request to the window, still drawing the other channels' records.
    const auto close = std::chrono::steady_clock::now();
    dialog->postQuit();
    const bool closed = vt_test::processEventsUntil([&] { return !dialog->isVisible(); }, 60s);
    const double closeSeconds = SecondsSince(close);

    std::printf("\n%d channels (accounts with a Skype client and a channel host each) and %d other idle processes; "
                "%d processes in the program's namespace\n",
                g_options.channels, g_options.others, processes);
    std::printf("window open to every channel listed: %.1f s, to every row ready: %.1f s; idle measured over "
                "%.1f s, every row still ready after it: %s, the service still running: %s\n",
                allListed, allReady, seconds, stillReady ? "yes" : "NO", serviceRan ? "yes" : "NO");
    std::printf("the PBX (\"localhost\") and the Skype site: %s\n",
                g_refusingServers ? "refusing every connection (--refusing-servers): each checker tries again every 200 ms"
                                  : "listening, each checker's connection kept, as in a deployment that reaches them "
                                    "(--refusing-servers: both refuse)");
    bench::PrintMachine();

    bench::Table looks("Looking at the processes", "shared look", "full look", "ms of CPU");
    looks.Row("a pass of the service (every channel twice)", sharedPass * 1000.0, 2.0 * g_options.channels * scan * 1000.0,
              "full look: one per check");
    looks.Row("a second of the window's drawing", sharedDrawingSecond * 1000.0, g_options.channels * scan * 1000.0,
              "full look: one per record");
    looks.Print();

    bench::Table cost("The monitor idle: CPU of its processes, beside the looks they took before alone", "now",
                      "full looks", "% of one core");
    cost.Row("service (every channel checked every 5 s)", serviceCpu / seconds * 100.0,
             2.0 * g_options.channels * scan / kPassPeriodSeconds * 100.0);
    cost.Row("window drawing every channel's record a second", windowCpu / seconds * 100.0,
             g_options.channels * scan * 100.0);
    cost.Print();

    bench::PrintThreadUsage("The service idle, by thread name", serviceThreads, seconds);
    bench::PrintThreadUsage("The window idle, by thread name (the benchmark's own threads among them: its main thread is the "
                 "window's)",
                 windowThreads, seconds);

    bench::Table aims("Against the aims, set for 99 channels and 200 other processes", "measured", "aim",
                      "ratio under 1 meets it");
    aims.Row("service, % of one core", serviceCpu / seconds * 100.0, kServiceAimPercent);
    aims.Row("window, % of one core", windowCpu / seconds * 100.0, kWindowAimPercent);
    if (shown)
        aims.Row("5 hosts killed at once to their rows stopped, s", shownDown, kRowCurrentAimSeconds,
                 "the window draws every " + std::to_string(static_cast<int>(kDrawTickSeconds * 1000)) + " ms");
    else
        aims.Line("5 hosts killed at once to their rows stopped", "NOT SHOWN within 60 s");
    if (closed)
        aims.Row("window's quit request to the window gone, s", closeSeconds, kCloseAimSeconds);
    else
        aims.Line("window's quit request to the window gone", "NOT GONE within 60 s");
    aims.Print();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(stillReady);
    EXPECT_TRUE(serviceRan);
    EXPECT_TRUE(closed);
}

} // namespace

int main(int argc, char** argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--refusing-servers") == 0)
            g_refusingServers = true;
        else
            argv[kept++] = argv[i];
    }
    argv[kept] = nullptr;
    argc = kept;
    return bench::RunScaleBenchmark(argc, argv, g_options, 1,
                                    "The monitor at the gateway's largest: its looks at the processes, the idle CPU of "
                                    "the service and of the window, and the time the window takes to show killed hosts "
                                    "stopped.");
}
