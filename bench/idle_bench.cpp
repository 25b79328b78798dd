// Idle cost, since a gateway runs up to 99 channel processes side by side: CPU time, wake-ups
// (context switches) and resident memory of processes that run the engine's media machinery with no
// call, one alone and 20 together, beside baresip started idle (no account) in the same numbers.
// The channel process's SIP and Skype sides are not part of this measurement.

#include "BenchTable.h"
#include "GatewayCall.h"
#include "engine/media/MediaEngine.h"
#include "platform/AtomicFile.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Usage {
    bool running = true; // every process lived through the measurement
    double cpuSeconds = 0.0;
    long long contextSwitches = 0;
    long long rssKb = 0;
};

// The text of a /proc file; empty when the process is gone.
std::string ProcText(const std::string& path)
{
    std::string text;
    platform::readWholeFile(path, text, nullptr);
    return text;
}

// CPU time of the process (all threads), from /proc.
double CpuSeconds(pid_t pid)
{
    const std::string text = ProcText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0.0;
    // After the command: state is field 3; utime and stime are fields 14 and 15.
    const char* at = text.c_str() + close + 2;
    double ticks = 0.0;
    for (int index = 3; index <= 15 && *at; ++index) {
        char* end = nullptr;
        const double value = std::strtod(at, &end);
        if (index >= 14)
            ticks += value;
        at = std::strchr(at, ' ');
        if (!at)
            break;
        ++at;
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long long StatusValue(const std::string& path, const char* key)
{
    const std::string text = ProcText(path);
    const auto at = text.find(std::string("\n") + key);
    return at == std::string::npos ? 0 : std::atoll(text.c_str() + at + 1 + std::strlen(key));
}

Usage UsageOf(pid_t pid)
{
    Usage usage;
    usage.cpuSeconds = CpuSeconds(pid);
    const std::string base = "/proc/" + std::to_string(pid);
    usage.rssKb = StatusValue(base + "/status", "VmRSS:");
    // Every thread's switches: the process's own status counts only its main thread.
    if (DIR* tasks = opendir((base + "/task").c_str())) {
        while (dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string status = base + "/task/" + entry->d_name + "/status";
            usage.contextSwitches += StatusValue(status, "voluntary_ctxt_switches:") +
                                     StatusValue(status, "nonvoluntary_ctxt_switches:");
        }
        closedir(tasks);
    }
    return usage;
}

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

// Starts `count` processes, lets them settle, and measures them over `seconds`: CPU per process
// per second, wake-ups per process per second, and resident memory per process.
Usage Measure(int count, double seconds, const std::function<pid_t(int)>& start)
{
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i)
        pids.push_back(start(i));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::vector<Usage> before;
    for (pid_t pid : pids)
        before.push_back(UsageOf(pid));
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    Usage total;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const Usage after = UsageOf(pids[i]);
        total.cpuSeconds += after.cpuSeconds - before[i].cpuSeconds;
        total.contextSwitches += after.contextSwitches - before[i].contextSwitches;
        total.rssKb += after.rssKb;
    }
    bool running = true;
    for (pid_t pid : pids)
        running = running && waitpid(pid, nullptr, WNOHANG) == 0;
    for (pid_t pid : pids) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    Usage perProcess;
    perProcess.running = running;
    perProcess.cpuSeconds = total.cpuSeconds / count / seconds;
    perProcess.contextSwitches = static_cast<long long>(static_cast<double>(total.contextSwitches) / count / seconds);
    perProcess.rssKb = total.rssKb / count;
    return perProcess;
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const double seconds = quick ? 3.0 : 6.0;
    std::printf("Idle cost: processes running the engine's media machinery with no call (its timer, receive\n"
                "threads and clock), against baresip started without an account. The channel process's SIP\n"
                "and Skype sides are not included.\n");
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
        const Usage ours = Measure(count, seconds, [](int) { return StartEngineProcess(); });
        const Usage theirs = Measure(count, seconds, baresip);
        const std::string what = std::to_string(count) + (count == 1 ? " process" : " processes together");
        if (!ours.running || !theirs.running) {
            table.Line(what, ours.running ? "FAILED: baresip did not keep running" : "FAILED: an engine process ended");
            continue;
        }
        table.Row(what + ": CPU ms per second", ours.cpuSeconds * 1000.0, theirs.cpuSeconds * 1000.0);
        table.Row(what + ": wake-ups per second", static_cast<double>(ours.contextSwitches),
                  static_cast<double>(theirs.contextSwitches));
        table.Row(what + ": resident MB", static_cast<double>(ours.rssKb) / 1024.0, static_cast<double>(theirs.rssKb) / 1024.0);
    }
    table.Print();
    if (made) {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    return 0;
}
