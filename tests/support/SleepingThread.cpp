/*
 * Reads a thread's state from /proc to tell whether it sleeps quietly. viewOf() takes one snapshot
 * of a task folder: its current system call and its total context switches. staysAsleepIn() first
 * waits for the expected system call, then compares two snapshots taken a span apart.
 * threadsNamed() finds the task ids to feed it.
 */
#include "SleepingThread.h"

#include "WaitUntil.h"

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {
namespace {

struct ThreadView {
    long syscall = -1; // -1 while it runs
    long long switches = 0;
};

ThreadView viewOf(const std::string& task)
{
    ThreadView view;
    // The file starts with the system call number, or "running" when the thread is on a CPU. A
    // missing file also leaves syscall at -1.
    std::ifstream syscallFile(task + "/syscall");
    std::string first;
    if (syscallFile >> first && first != "running") {
        view.syscall = std::stol(first);
    }
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string key;
        long long value = 0;
        // Voluntary and involuntary switches are summed, since either kind counts as the thread
        // having woken.
        if (fields >> key >> value && (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:")) {
            view.switches += value;
        }
    }
    return view;
}

} // namespace

std::string taskFolder(pid_t pid, pid_t tid)
{
    return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
}

std::vector<std::string> threadsNamed(const std::string& name)
{
    std::vector<std::string> tids;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return tids;
    while (const dirent* entry = ::readdir(tasks)) {
        const std::string tid = entry->d_name;
        if (tid == "." || tid == "..")
            continue;
        // The kernel keeps at most 15 characters of a thread name in comm, so only a name that
        // short can match.
        std::ifstream comm("/proc/self/task/" + tid + "/comm");
        std::string threadName;
        if (std::getline(comm, threadName) && threadName == name)
            tids.push_back(tid);
    }
    ::closedir(tasks);
    return tids;
}

::testing::AssertionResult staysAsleepIn(const std::string& task, long number, std::chrono::milliseconds span)
{
    if (!waitUntil([&] { return viewOf(task).syscall == number; })) {
        return ::testing::AssertionFailure() << task << " never slept in system call " << number << " (it is in "
                                             << viewOf(task).syscall << ")";
    }
    const ThreadView before = viewOf(task);
    std::this_thread::sleep_for(span);
    const ThreadView after = viewOf(task);
    // Both conditions must hold. For example, 12 switches before and 15 after reports "woke 3
    // times", even if the thread is back in the same call.
    if (after.syscall != number || after.switches != before.switches) {
        return ::testing::AssertionFailure() << task << " woke " << after.switches - before.switches
                                             << " times while nothing happened, now in system call " << after.syscall;
    }
    return ::testing::AssertionSuccess();
}

} // namespace testsupport
