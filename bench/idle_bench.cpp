// Idle cost, since a gateway runs up to 99 channel processes side by side: CPU time, wake-ups
// (context switches) and resident memory of processes that run the engine's media machinery with no
// call, one alone and 20 together, beside baresip started idle (no account) in the same numbers.
// The channel process's SIP and Skype sides are not part of this measurement: bench_channel measures
// the whole registered channel program.

#include "BenchTable.h"
#include "GatewayCall.h"
#include "ProcessUsage.h"
#include "engine/media/MediaEngine.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

pid_t StartEngineProcess()
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        bench::UseBenchPortRange(1);
        if (!StartMediaEngine())
            _exit(2);
        for (;;)
            pause();
    }
    return pid;
}

pid_t StartBaresip(const std::string& folder)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Its own empty configuration (baresip writes its template there); no account, so nothing
        // registers; standard input and output go nowhere.
        std::freopen("/dev/null", "r", stdin);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execlp("baresip", "baresip", "-f", folder.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Starts `count` processes, lets them settle, measures them over `seconds` and ends them.
bench::Usage Measure(int count, double seconds, const std::function<pid_t(int)>& start)
{
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i)
        pids.push_back(start(i));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const bench::Usage perProcess = bench::MeasureProcesses(pids, seconds);
    for (pid_t pid : pids) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return perProcess;
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const double seconds = quick ? 3.0 : 6.0;
    std::printf("Idle cost: processes running the engine's media machinery with no call (its timer, receive\n"
                "threads and clock), against baresip started without an account. The channel process's SIP\n"
                "and Skype sides are not included (bench_channel measures the whole channel).\n");
    bench::PrintMachine();

    char folderTemplate[] = "/tmp/vt-bench-baresip-XXXXXX";
    const char* made = mkdtemp(folderTemplate);
    const std::string root = made ? made : "/tmp";
    auto baresip = [&](int i) {
        const std::string folder = root + "/" + std::to_string(i);
        std::error_code ignored;
        std::filesystem::create_directory(folder, ignored);
        return StartBaresip(folder);
    };

    bench::Table table("Idle processes", "engine", "baresip", "per process");
    for (int count : {1, 20}) {
        const bench::Usage ours = Measure(count, seconds, [](int) { return StartEngineProcess(); });
        const bench::Usage theirs = Measure(count, seconds, baresip);
        const std::string what = std::to_string(count) + (count == 1 ? " process" : " processes together");
        if (!ours.running || !theirs.running) {
            table.Line(what, ours.running ? "FAILED: baresip did not keep running" : "FAILED: an engine process ended");
            continue;
        }
        bench::AddUsageRows(table, what, ours, theirs);
    }
    table.Print();
    if (made) {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    return 0;
}
