#pragma once

// What another process costs, read from /proc: CPU time and context switches of all its threads, and
// its resident memory. The idle and in-call benchmarks measure the processes they started this way.

#include "BenchTable.h"

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

struct Usage {
    bool running = true; // every process lived through the measurement
    double cpuSeconds = 0.0;        // from the kernel's tick counts (10 ms steps), ended threads included
    double liveThreadsCpuSeconds = 0.0; // to the nanosecond, but only of the threads that still run
    double contextSwitches = 0.0; // voluntary and involuntary, every thread: its wake-ups
    long long rssKb = 0;
};

// The process's totals so far and its resident memory now; zeros when it is gone.
Usage UsageOf(pid_t pid);

// The processes' cost over `seconds` from now, per process: CPU seconds per second, context switches
// per second and resident memory (at the end). `running` is false when one of them ended or became a
// zombie in the meantime.
Usage MeasureProcesses(const std::vector<pid_t>& pids, double seconds);
// `rounds` such windows one after the other, keeping the one of median CPU: one window disturbed by
// the rest of the machine does not decide the figure. Not the cheapest: a process that wakes every few
// seconds may fall into a window no wake-up of it does. `running` is false when a process ended in any.
Usage MeasureProcessesMedian(const std::vector<pid_t>& pids, double seconds, int rounds);
// The same for several groups of processes over one window, so that they share the machine's state.
std::vector<Usage> MeasureGroups(const std::vector<std::vector<pid_t>>& groups, double seconds);

// Where a process's CPU goes: its live threads, by thread id, with their names (/proc/<pid>/task/*/comm)
// and their totals so far.
struct ThreadReading {
    struct Thread {
        std::string name;
        double cpuSeconds = 0.0;
        double contextSwitches = 0.0;
    };
    std::map<pid_t, Thread> threads;
};
ThreadReading ReadThreads(pid_t pid);

struct ThreadGroupUsage {
    int threads = 0;
    double cpuSeconds = 0.0;
    double contextSwitches = 0.0; // voluntary and involuntary: the group's wake-ups
};
// What the threads of each name used between two readings; a thread that ended meanwhile is not
// counted, one that started meanwhile counts from 0.
std::map<std::string, ThreadGroupUsage> ThreadUsageBetween(const ThreadReading& before, const ThreadReading& after);
// Prints where a process's CPU went over `seconds`: ms of CPU a second and wake-ups a second by thread name,
// busiest first, under `title`.
void PrintThreadUsage(const std::string& title, const std::map<std::string, ThreadGroupUsage>& groups, double seconds);

// What a process holds now: resident and proportional memory (Rss and Pss of /proc/PID/smaps_rollup; the
// proportional share divides each page by the processes mapping it), threads and open descriptors. Zeros
// when it is gone.
struct Footprint {
    long long rssKb = 0;
    long long pssKb = 0;
    long long threads = 0;
    long long descriptors = 0;
    Footprint& operator+=(const Footprint& other);
};
Footprint FootprintOf(pid_t pid);

// Three rows of `table` for one measurement: CPU ms per second, wake-ups per second and resident MB,
// ours beside the reference's.
void AddUsageRows(Table& table, const std::string& what, const Usage& ours, const Usage& reference);

} // namespace bench
