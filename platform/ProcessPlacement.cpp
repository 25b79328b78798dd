/*
 * Drives the scheduler calls by thread id: spreadProcessors picks processors from this process's
 * own affinity mask, setIdlePriority changes one thread's policy, and bindProcessToCpu walks
 * /proc/PID/task repeatedly, pinning each thread once, until a pass finds none new.
 */
#include "platform/ProcessPlacement.h"

#include <dirent.h>
#include <sched.h>

#include <charconv>
#include <set>
#include <string>

namespace platform {
namespace {

// Both how many processors the spread holds and the bound below which processors are preferred.
constexpr int kSpread = 3;

// The thread ids of the process now; empty when it has gone.
std::set<pid_t> threadsOf(pid_t pid)
{
    std::set<pid_t> threads;
    DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!tasks)
        return threads;
    while (const dirent* item = readdir(tasks)) {
        const std::string name = item->d_name;
        pid_t tid = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), tid);
        // Entries such as "." and ".." fail the full-length parse and are skipped.
        if (error == std::errc() && end == name.data() + name.size() && tid > 0)
            threads.insert(tid);
    }
    closedir(tasks);
    return threads;
}

} // namespace

std::vector<int> spreadProcessors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return {0};
    std::vector<int> low;
    std::vector<int> first;
    // Example: allowed {1, 4, 5, 7} gives low {1} and first {1, 4, 5}; low is returned whenever it
    // is not empty.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed))
            continue;
        if (cpu < kSpread)
            low.push_back(cpu);
        if (static_cast<int>(first.size()) < kSpread)
            first.push_back(cpu);
    }
    if (!low.empty())
        return low;
    return first.empty() ? std::vector<int>{0} : first;
}

bool setIdlePriority(pid_t pid)
{
    sched_param parameters{};
    parameters.sched_priority = 0;
    return sched_setscheduler(pid, SCHED_IDLE, &parameters) == 0;
}

bool bindProcessToCpu(pid_t pid, int cpu)
{
    if (cpu < 0 || cpu >= CPU_SETSIZE)
        return false;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    CPU_SET(cpu, &mask);
    // A thread being started while the list is read takes its starter's old mask: passes go on until one
    // finds no thread it has not bound.
    std::set<pid_t> bound;
    bool mainBound = false;
    for (;;) {
        bool added = false;
        for (const pid_t tid : threadsOf(pid)) {
            // A thread handled in an earlier pass is skipped, so each gets one sched_setaffinity
            // call; a failed one is not retried.
            if (!bound.insert(tid).second)
                continue;
            added = true;
            const bool set = sched_setaffinity(tid, sizeof mask, &mask) == 0;
            if (tid == pid)
                mainBound = set;
        }
        // mainBound stays false when the main thread's id never shows up, e.g. when the process
        // has gone and threadsOf is empty.
        if (!added)
            return mainBound;
    }
}

} // namespace platform
