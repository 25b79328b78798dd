/*
 * Measures processes from /proc. UsageOf takes one reading per process: CPU, resident size, and
 * the summed thread switches and exact CPU time. MeasureGroups takes readings of every process,
 * sleeps once, reads again and turns the differences into per-process rates;
 * MeasureProcessesMedian repeats that and keeps the median window. ReadThreads and
 * ThreadUsageBetween compare two readings by thread name for PrintThreadUsage. FootprintOf adds up
 * memory, threads and descriptors, and AddUsageRows puts a Usage beside a reference one in a
 * Table.
 */
#include "ProcessUsage.h"

#include "platform/AtomicFile.h"
#include "platform/ProcessTable.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace bench {

namespace {

// The text of a /proc file; empty when the process is gone.
std::string ReadFile(const std::string& path)
{
    std::string text;
    platform::readWholeFile(path, text, nullptr);
    return text;
}

// CPU time of the process (all threads): utime and stime, fields 14 and 15 of /proc/<pid>/stat.
double CpuSeconds(const std::string& stat)
{
    // Ticks are divided by the clock rate: 250 + 50 ticks at 100 per second give 3 s.
    double ticks = 0.0;
    for (const int field : {14, 15})
        ticks += std::strtod(std::string(platform::procStatField(stat, field)).c_str(), nullptr);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool Alive(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::string_view state = platform::procStatField(stat, 3);
    // An empty state means the stat file could not be read; Z and X states count as not alive.
    return !state.empty() && state != "Z" && state != "X";
}

long long StatusTextValue(const std::string& text, const char* key)
{
    // The key must follow a newline, so a key on the text's first line reads as 0, and a missing
    // key also gives 0. atoll skips the spaces between the key and its value.
    const auto at = text.find(std::string("\n") + key);
    return at == std::string::npos ? 0 : std::atoll(text.c_str() + at + 1 + std::strlen(key));
}

long long StatusValue(const std::string& path, const char* key)
{
    return StatusTextValue(ReadFile(path), key);
}

// A thread's voluntary and involuntary switches: its wake-ups.
double ContextSwitches(const std::string& status)
{
    return static_cast<double>(StatusTextValue(status, "voluntary_ctxt_switches:") +
                               StatusTextValue(status, "nonvoluntary_ctxt_switches:"));
}

// The first field of a thread's schedstat is its time on a CPU in nanoseconds.
double ExactCpuSeconds(const std::string& schedstat)
{
    // strtod reads only the first number in the file.
    return std::strtod(schedstat.c_str(), nullptr) / 1e9;
}

// CPU time between two readings: the live threads' exact time, unless threads that ended meanwhile
// took more than the tick counts' rounding can explain.
double CpuDelta(const Usage& before, const Usage& after)
{
    // With 100 ticks per second, the tolerance is 0.02 s. Exact 0.10 s against ticks 0.13 s picks
    // the ticks, because 0.13 > 0.12. A negative exact difference, which can happen when threads
    // end, also falls back to ticks.
    const double exact = after.liveThreadsCpuSeconds - before.liveThreadsCpuSeconds;
    const double ticks = after.cpuSeconds - before.cpuSeconds;
    const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    return ticks > exact + 2 * tick || exact < 0.0 ? ticks : exact;
}

} // namespace

Usage UsageOf(pid_t pid)
{
    Usage usage;
    const std::string base = "/proc/" + std::to_string(pid);
    usage.cpuSeconds = CpuSeconds(ReadFile(base + "/stat"));
    usage.rssKb = StatusValue(base + "/status", "VmRSS:");
    // Every thread's switches: the process's own status counts only its main thread.
    if (DIR* tasks = opendir((base + "/task").c_str())) {
        while (dirent* entry = readdir(tasks)) {
            // Skips "." and "..".
            if (entry->d_name[0] == '.')
                continue;
            const std::string task = base + "/task/" + entry->d_name;
            usage.contextSwitches += ContextSwitches(ReadFile(task + "/status"));
            usage.liveThreadsCpuSeconds += ExactCpuSeconds(ReadFile(task + "/schedstat"));
        }
        closedir(tasks);
    }
    return usage;
}

Usage MeasureProcesses(const std::vector<pid_t>& pids, double seconds)
{
    return MeasureGroups({pids}, seconds).front();
}

Usage MeasureProcessesMedian(const std::vector<pid_t>& pids, double seconds, int rounds)
{
    std::vector<Usage> windows;
    bool running = true;
    // At least one window is measured. After sorting by CPU, index size / 2 is taken: of 4
    // windows, the third smallest. `running` is true only if every window saw all processes
    // running.
    for (int round = 0; round < std::max(1, rounds); ++round) {
        windows.push_back(MeasureProcesses(pids, seconds));
        running = running && windows.back().running;
    }
    std::sort(windows.begin(), windows.end(),
              [](const Usage& a, const Usage& b) { return a.cpuSeconds < b.cpuSeconds; });
    Usage median = windows[windows.size() / 2];
    median.running = running;
    return median;
}

std::vector<Usage> MeasureGroups(const std::vector<std::vector<pid_t>>& groups, double seconds)
{
    std::vector<std::vector<Usage>> before;
    // Every process of every group is read before the single sleep, so all groups share one time
    // window.
    for (const auto& pids : groups) {
        before.emplace_back();
        for (pid_t pid : pids)
            before.back().push_back(UsageOf(pid));
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    std::vector<Usage> results;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto& pids = groups[g];
        Usage total;
        for (std::size_t i = 0; i < pids.size(); ++i) {
            const Usage after = UsageOf(pids[i]);
            // `before[g][i]` lines up with `pids[i]` because both loops walk the same vectors in
            // the same order.
            total.cpuSeconds += CpuDelta(before[g][i], after);
            total.contextSwitches += after.contextSwitches - before[g][i].contextSwitches;
            // Resident size comes from the second reading only.
            total.rssKb += after.rssKb;
            total.running = total.running && Alive(pids[i]);
        }
        Usage perProcess;
        // An empty group or a zero duration gives a default-constructed Usage.
        if (!pids.empty() && seconds > 0.0) {
            const double count = static_cast<double>(pids.size());
            perProcess.running = total.running;
            // 2 processes using 0.4 CPU seconds over 2 s give 0.1 per process per second.
            perProcess.cpuSeconds = total.cpuSeconds / count / seconds;
            perProcess.contextSwitches = total.contextSwitches / count / seconds;
            perProcess.rssKb = static_cast<long long>(static_cast<double>(total.rssKb) / count);
        }
        results.push_back(perProcess);
    }
    return results;
}

ThreadReading ReadThreads(pid_t pid)
{
    ThreadReading reading;
    const std::string base = "/proc/" + std::to_string(pid) + "/task/";
    DIR* tasks = opendir(base.c_str());
    if (!tasks)
        return reading;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = base + entry->d_name;
        ThreadReading::Thread thread;
        thread.name = ReadFile(task + "/comm");
        if (!thread.name.empty() && thread.name.back() == '\n')
            thread.name.pop_back();
        thread.cpuSeconds = ExactCpuSeconds(ReadFile(task + "/schedstat"));
        thread.contextSwitches = ContextSwitches(ReadFile(task + "/status"));
        // Threads are keyed by the thread id taken from the directory name.
        reading.threads.emplace(static_cast<pid_t>(std::atoi(entry->d_name)), std::move(thread));
    }
    closedir(tasks);
    return reading;
}

std::map<std::string, ThreadGroupUsage> ThreadUsageBetween(const ThreadReading& before, const ThreadReading& after)
{
    std::map<std::string, ThreadGroupUsage> groups;
    // Only threads present in `after` are counted. A new thread counts its whole CPU time and
    // switches, and threads that ended between readings are left out. Threads sharing a name are
    // summed into one group.
    for (const auto& [tid, thread] : after.threads) {
        const auto earlier = before.threads.find(tid);
        const bool old = earlier != before.threads.end();
        ThreadGroupUsage& group = groups[thread.name];
        ++group.threads;
        group.cpuSeconds += thread.cpuSeconds - (old ? earlier->second.cpuSeconds : 0.0);
        group.contextSwitches += thread.contextSwitches - (old ? earlier->second.contextSwitches : 0.0);
    }
    return groups;
}

void PrintThreadUsage(const std::string& title, const std::map<std::string, ThreadGroupUsage>& groups, double seconds)
{
    // Printed busiest group first.
    std::vector<std::pair<std::string, ThreadGroupUsage>> sorted(groups.begin(), groups.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.second.cpuSeconds > b.second.cpuSeconds; });
    std::printf("\n%s\n  %-24s %8s %12s %14s\n", title.c_str(), "thread", "threads", "ms of CPU/s", "wake-ups/s");
    for (const auto& [name, usage] : sorted)
        std::printf("  %-24s %8d %12.3f %14.1f\n", name.c_str(), usage.threads, usage.cpuSeconds / seconds * 1000.0,
                    usage.contextSwitches / seconds);
}

Footprint& Footprint::operator+=(const Footprint& other)
{
    rssKb += other.rssKb;
    pssKb += other.pssKb;
    threads += other.threads;
    descriptors += other.descriptors;
    return *this;
}

Footprint FootprintOf(pid_t pid)
{
    Footprint footprint;
    const std::string base = "/proc/" + std::to_string(pid);
    // Rss and Pss come from smaps_rollup and the thread count from status; unreadable files give
    // 0.
    const std::string rollup = base + "/smaps_rollup";
    footprint.rssKb = StatusValue(rollup, "Rss:");
    footprint.pssKb = StatusValue(rollup, "Pss:");
    footprint.threads = StatusValue(base + "/status", "Threads:");
    if (DIR* descriptors = opendir((base + "/fd").c_str())) {
        while (const dirent* entry = readdir(descriptors))
            footprint.descriptors += entry->d_name[0] == '.' ? 0 : 1;
        closedir(descriptors);
    }
    return footprint;
}

void AddUsageRows(Table& table, const std::string& what, const Usage& ours, const Usage& reference)
{
    // CPU rates are shown in milliseconds per second and resident size converted from KB to MB,
    // with ours beside the reference in each row.
    table.Row(what + ": CPU ms per second", ours.cpuSeconds * 1000.0, reference.cpuSeconds * 1000.0);
    table.Row(what + ": wake-ups per second", ours.contextSwitches, reference.contextSwitches);
    table.Row(what + ": resident MB", static_cast<double>(ours.rssKb) / 1024.0,
              static_cast<double>(reference.rssKb) / 1024.0);
}

} // namespace bench
