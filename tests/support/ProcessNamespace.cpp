#include "ProcessNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vt_test {
namespace {

std::string systemText(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

bool writeText(const char* path, const std::string& text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// A user namespace in which this process keeps its own uid and gid and may make the other namespaces.
std::string enterOwnIds()
{
    const std::string uid = std::to_string(geteuid());
    const std::string gid = std::to_string(getegid());
    if (unshare(CLONE_NEWUSER) != 0)
        return systemText("cannot enter a user namespace", errno);
    if (!writeText("/proc/self/setgroups", "deny") || !writeText("/proc/self/uid_map", uid + " " + uid + " 1") ||
        !writeText("/proc/self/gid_map", gid + " " + gid + " 1"))
        return systemText("cannot map the user namespace's ids", errno);
    return {};
}

// Runs the reaping program in this process: it waits for `child`, reaping every other child on the way, and
// exits with its status. The namespace's init is that program rather than a forked copy of the test program,
// which the monitor, counting the copies of its program by program file, would count as one.
[[noreturn]] void runReaper(pid_t child)
{
    const std::string pid = std::to_string(child);
    execl(VT_NAMESPACE_INIT, VT_NAMESPACE_INIT, pid.c_str(), static_cast<char*>(nullptr));
    const std::string problem = systemText("cannot run " VT_NAMESPACE_INIT, errno) + "\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, problem.data(), problem.size());
    // The namespace's other processes end with its first.
    _exit(127);
}

// Returns only in the process that goes on to run the tests.
std::string enterProcessNamespace()
{
    if (geteuid() != 0) {
        std::string problem = enterOwnIds();
        if (!problem.empty())
            return problem;
    }
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0)
        return systemText("cannot enter a private PID namespace", errno);
    // The new PID namespace takes this process's children only: its first child is its init.
    const pid_t init = fork();
    if (init < 0)
        _exit(127);
    if (init > 0)
        runReaper(init);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Nothing mounted here may propagate back to the machine's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return systemText("cannot make the mount namespace private", errno);
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        return systemText("cannot mount /proc for the PID namespace", errno);
    const pid_t tests = fork();
    if (tests < 0)
        _exit(127);
    // As init: orphans of the tests are reaped there, as they would be on the machine; the namespace's other
    // processes end with it.
    if (tests > 0)
        runReaper(tests);
    return {};
}

// Before main, while the process still has its one thread.
const std::string problemText = enterProcessNamespace();

} // namespace

const std::string& processNamespaceProblem()
{
    return problemText;
}

} // namespace vt_test
