#include "PrivateNetworkChild.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

namespace {

// The exit code of a child that could not make its private network.
constexpr int kNoPrivateNetwork = 77;

// Empty when made; otherwise why not. A process never leaves these namespaces: only a forked child enters.
std::string enterPrivateNetwork(const std::string& folder, const std::string& nameServer)
{
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return std::string("cannot make private network and mount namespaces: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mount namespace private: ") + std::strerror(errno);
    if (runQuietly("ip link set lo up") != 0)
        return "cannot bring up the namespace's loopback";
    const std::string resolv = folder + "/resolv.conf";
    const std::string hosts = folder + "/hosts";
    // One try of 15 s: a name server answering 10 s after the question is then always heard (by default
    // the resolver makes two tries of 5 s, which end just as that answer comes).
    std::ofstream(resolv) << "nameserver " << nameServer << "\noptions timeout:15 attempts:1\n";
    std::ofstream(hosts) << "127.0.0.1 localhost\n";
    for (const auto& [own, system] : {std::pair{resolv, "/etc/resolv.conf"}, std::pair{hosts, "/etc/hosts"}}) {
        if (::mount(own.c_str(), system, nullptr, MS_BIND, nullptr) != 0)
            return std::string("cannot put the test's own ") + system + " in place: " + std::strerror(errno);
    }
    return {};
}

} // namespace

int runQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

bool addLoopbackAddress(const std::string& address)
{
    return runQuietly("ip addr add " + address + "/32 dev lo") == 0;
}

bool routeIntoTheVoid(const std::string& address)
{
    return runQuietly("ip link add vt-nowhere type veth peer name vt-void") == 0
           && runQuietly("ip link set vt-void up") == 0 && runQuietly("ip addr add 10.60.0.2/24 dev vt-nowhere") == 0
           && runQuietly("ip link set vt-nowhere up") == 0
           && runQuietly("ip neigh add " + address + " lladdr 02:00:00:00:00:01 dev vt-nowhere") == 0;
}

bool ChildChecks::check(bool ok, const std::string& what)
{
    out_.line((ok ? "ok " : "fail ") + what);
    failed_ += ok ? 0 : 1;
    return ok;
}

void ChildChecks::note(const std::string& text) const
{
    std::string kept = "note ";
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            kept += line + "\n";
    }
    kept.pop_back();
    out_.line(kept);
}

std::unique_ptr<DnsResponder> failingNameServer(NameService service, const std::string& address,
                                                const std::string& name, const std::string& answer)
{
    switch (service) {
    case NameService::Unreachable:
        return nullptr;
    case NameService::Silent:
        return std::make_unique<DnsResponder>(address, name, answer, DnsResponder::Mode::Silent);
    case NameService::Late:
        return std::make_unique<DnsResponder>(address, name, answer, DnsResponder::Mode::Late);
    case NameService::Refusing:
        return std::make_unique<DnsResponder>(address, name, answer, DnsResponder::Mode::Refuse);
    }
    return nullptr;
}

std::optional<std::chrono::duration<double>> cpuTime(pid_t pid, pid_t thread)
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
    return std::chrono::duration<double>(static_cast<double>(user + system)
                                         / static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

namespace {

struct ThreadCpu {
    std::string name;
    double seconds = 0;
    // The times the thread was put on a CPU: its wake-ups, about.
    unsigned long long runs = 0;
};

// The CPU time each thread of a process has used so far, by thread id: to the nanosecond from the
// scheduler's statistics (the process's figures in stat count 10 ms ticks).
std::map<pid_t, ThreadCpu> threadCpuTimes(pid_t pid)
{
    std::map<pid_t, ThreadCpu> threads;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        const auto id = static_cast<pid_t>(std::stoi(task.path().filename().string()));
        ThreadCpu thread;
        std::ifstream comm(task.path() / "comm");
        std::getline(comm, thread.name);
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long runNs = 0;
        unsigned long long waitNs = 0;
        if (schedstat >> runNs >> waitNs >> thread.runs)
            thread.seconds = static_cast<double>(runNs) / 1e9;
        else if (const auto time = cpuTime(pid, id))
            thread.seconds = time->count();
        else
            continue;
        threads[id] = thread;
    }
    return threads;
}

// What each thread used between two readings, the costliest first, as "  name (thread id): seconds, runs"
// lines; threads that started in between are marked, and what those that ended used is given together.
std::string threadCpuUsed(const std::map<pid_t, ThreadCpu>& before, const std::map<pid_t, ThreadCpu>& after,
                          double processSeconds)
{
    std::vector<std::pair<double, std::string>> used;
    double counted = 0;
    for (const auto& [id, thread] : after) {
        const auto earlier = before.find(id);
        const bool started = earlier == before.end();
        const double seconds = thread.seconds - (started ? 0.0 : earlier->second.seconds);
        const unsigned long long runs = thread.runs - (started ? 0 : earlier->second.runs);
        counted += seconds;
        used.emplace_back(seconds, "  " + thread.name + " (" + std::to_string(id)
                                       + (started ? ", started in the window" : "") + "): "
                                       + std::to_string(seconds) + " s, " + std::to_string(runs) + " runs\n");
    }
    std::sort(used.begin(), used.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string text;
    for (const auto& line : used)
        text += line.second;
    // The process's own figure counts whole ticks of 10 ms.
    return text + "  threads that ended in the window, to 10 ms: "
           + std::to_string(std::max(0.0, processSeconds - counted)) + " s\n";
}

} // namespace

void expectIdleCpu(pid_t pid, std::chrono::seconds window, double limit, const std::string& what,
                   ChildChecks& checks, const ForkedChild::Output& out)
{
    const auto threadsBefore = threadCpuTimes(pid);
    const auto before = cpuTime(pid);
    std::this_thread::sleep_for(window);
    const auto after = cpuTime(pid);
    const auto threadsAfter = threadCpuTimes(pid);
    if (!checks.check(before && after, "the CPU time can be read"))
        return;
    const double used = (*after - *before).count();
    const double share = used / std::chrono::duration<double>(window).count();
    out.line("cpu " + std::to_string(share * 100.0) + " % of one core over " + std::to_string(window.count())
             + " s");
    if (kCpuCostMeasured && !checks.check(share < limit, what))
        checks.note("CPU by thread in the window:\n" + threadCpuUsed(threadsBefore, threadsAfter, used));
}

void expectPassesInPrivateNetwork(const std::string& nameServer,
                                  const std::function<int(const ForkedChild::Output&)>& body)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    ForkedChild child([&](const ForkedChild::Output& out) {
        const vt_test::TempFolder folder;
        if (const std::string problem = enterPrivateNetwork(folder.path(), nameServer); !problem.empty()) {
            out.line("skip " + problem);
            return kNoPrivateNetwork;
        }
        return body(out);
    });
    std::string transcript;
    // The child's own waits are bounded; some last longer than a minute (a registration retry interval).
    constexpr std::chrono::minutes kSilence{5};
    for (std::string line = child.readLine(kSilence); !line.empty(); line = child.readLine(kSilence)) {
        transcript += line + "\n";
        if (line.rfind("cpu ", 0) == 0)
            std::cout << "[ measured ] " << line << "\n";
        if (line.rfind("skip ", 0) == 0)
            GTEST_SKIP() << line;
        EXPECT_NE(line.rfind("fail ", 0), 0u) << line;
    }
    EXPECT_EQ(child.wait(), 0) << transcript;
}

} // namespace testsupport
