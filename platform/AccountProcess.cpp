#include "platform/AccountProcess.h"

#include "platform/ReadyPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

// The descriptors a launched program finds: stdin, stdout and stderr, then the ready pipe.
constexpr int kReadyFd = 3;
constexpr int kErrorFd = 4;
// How long a program that closed its ready pipe without a byte is given to show its end.
constexpr std::chrono::milliseconds kClosedPipeEndWait{1000};

std::mutex childrenLock;
std::vector<pid_t> children; // launched here and not reaped yet

// In a forked child, where only async-signal-safe calls may run: the raw system calls switch the one
// thread there is, with no library bookkeeping for threads that the child does not have.
int switchAccount(const AccountCredentials& account)
{
    // What runs as a channel account never regains a privilege: no capability stays in its bounding set (only
    // a privileged launcher holds any to drop), and neither set-id nor file capabilities raise it later.
    if (geteuid() == 0) {
        for (int capability = 0;; ++capability) {
            if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
                if (errno == EINVAL)
                    break; // past the last capability this kernel knows
                return errno;
            }
        }
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return errno;
    if (syscall(SYS_setgroups, account.groups.size(), account.groups.data()) != 0 ||
        syscall(SYS_setresgid, account.gid, account.gid, account.gid) != 0 ||
        syscall(SYS_setresuid, account.uid, account.uid, account.uid) != 0)
        return errno;
    return 0;
}

[[noreturn]] void failChild(int fd, int error)
{
    while (write(fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    _exit(127);
}

[[noreturn]] void runLaunchedChild(const ProcessLaunch& launch, char* const* argv, char* const* envp, int readyFd,
                                   int errorFd, int nullFd)
{
    setsid();
    for (int number = 1; number < NSIG; ++number) {
        if (number == SIGKILL || number == SIGSTOP)
            continue;
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(number, &action, nullptr); // the C library's own signals refuse: nothing to reset there
    }
    // Out of the way of the numbers they go to, then into place.
    const int ready = fcntl(readyFd, F_DUPFD_CLOEXEC, 10);
    const int error = fcntl(errorFd, F_DUPFD_CLOEXEC, 10);
    const int null = fcntl(nullFd, F_DUPFD_CLOEXEC, 10);
    if (ready < 0 || error < 0 || null < 0)
        failChild(errorFd, errno);
    if (dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || dup2(ready, kReadyFd) < 0 ||
        dup3(error, kErrorFd, O_CLOEXEC) < 0)
        failChild(error, errno);
    if (close_range(kErrorFd + 1, ~0U, 0) != 0) {
        for (int fd = kErrorFd + 1; fd < 65536; ++fd)
            close(fd);
    }
    if (const int switched = switchAccount(launch.account); switched != 0)
        failChild(kErrorFd, switched);
    if (chdir(launch.folder.c_str()) != 0)
        failChild(kErrorFd, errno);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv, envp);
    failChild(kErrorFd, errno);
}

std::vector<char*> pointersTo(const std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (const std::string& text : texts)
        pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

void remember(pid_t pid)
{
    std::lock_guard lock(childrenLock);
    children.push_back(pid);
}

// A short child that runs `body` as the account and exits with its result (an errno, 0 for success).
template <typename Body>
int runAsAccount(const AccountCredentials& account, Body body)
{
    const pid_t pid = fork();
    if (pid < 0)
        return errno;
    if (pid == 0) {
        int result = switchAccount(account);
        if (result == 0)
            result = body();
        _exit(result > 0 && result < 256 ? result : (result == 0 ? 0 : EIO));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return errno;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : EIO;
}

} // namespace

LaunchedProcess launchAsAccount(const ProcessLaunch& launch)
{
    LaunchedProcess result;
    if (launch.argv.empty()) {
        result.error = EINVAL;
        return result;
    }
    std::vector<std::string> environment;
    const std::string readyName = std::string(kReadyFdVariable) + "=";
    for (const std::string& entry : launch.environment) {
        if (!entry.starts_with(readyName))
            environment.push_back(entry);
    }
    environment.push_back(readyName + std::to_string(kReadyFd));
    // Everything the child needs is made before the fork: it allocates nothing.
    const std::vector<char*> argv = pointersTo(launch.argv);
    const std::vector<char*> envp = pointersTo(environment);

    int readyPipe[2];
    int errorPipe[2];
    if (pipe2(readyPipe, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
    UniqueFd readyRead(readyPipe[0]);
    UniqueFd readyWrite(readyPipe[1]);
    if (pipe2(errorPipe, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
    UniqueFd errorRead(errorPipe[0]);
    UniqueFd errorWrite(errorPipe[1]);
    UniqueFd null(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null.valid()) {
        result.error = errno;
        return result;
    }

    // No handler of this program may run in the child before the child has reset them.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = fork();
    if (pid == 0)
        runLaunchedChild(launch, argv.data(), envp.data(), readyWrite.get(), errorWrite.get(), null.get());
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        result.error = forkError;
        return result;
    }
    readyWrite.reset();
    errorWrite.reset();

    int childError = 0;
    ssize_t got = 0;
    while ((got = read(errorRead.get(), &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof childError)) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.error = childError != 0 ? childError : EIO;
        return result;
    }
    remember(pid);
    result.pid = pid;
    result.ready = std::move(readyRead);
    // Not reaped before this program reaps it: the pid is still the child's.
    result.pidfd.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    return result;
}

bool waitUntilStartedUp(const LaunchedProcess& process, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd waiting{process.ready.get(), POLLIN, 0};
        const int result = poll(&waiting, 1, static_cast<int>(left.count()));
        if (result < 0 && errno != EINTR)
            return false;
        if (result <= 0)
            continue;
        char byte = 0;
        ssize_t got = 0;
        while ((got = read(process.ready.get(), &byte, 1)) < 0 && errno == EINTR) {
        }
        if (got == 0 && process.pidfd.valid()) {
            // Its descriptors close before its end shows in /proc.
            pollfd ended{process.pidfd.get(), POLLIN, 0};
            while (poll(&ended, 1, static_cast<int>(kClosedPipeEndWait.count())) < 0 && errno == EINTR) {
            }
        }
        return true;
    }
}

namespace {

// Whether any child of the process has ended, left waiting to be reaped. A pass of the service checks every
// channel: one system call when none has ended, instead of one for each child. On a failure (ECHILD: the
// listed ones were reaped elsewhere) the list is gone through as well.
bool anyChildEndedUnreaped()
{
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return true;
    return info.si_pid != 0;
}

} // namespace

void reapEndedChildren()
{
    std::lock_guard lock(childrenLock);
    if (children.empty() || !anyChildEndedUnreaped())
        return;
    std::erase_if(children, [](pid_t pid) {
        int status = 0;
        const pid_t reaped = waitpid(pid, &status, WNOHANG);
        return reaped == pid || (reaped < 0 && errno == ECHILD);
    });
}

void reapChild(pid_t pid, bool wait)
{
    {
        std::lock_guard lock(childrenLock);
        const auto found = std::find(children.begin(), children.end(), pid);
        if (found == children.end())
            return;
        children.erase(found);
    }
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = waitpid(pid, &status, wait ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    if (reaped == 0)
        remember(pid); // still running: reaped by a later call
}

void endChild(pid_t pid)
{
    {
        std::lock_guard lock(childrenLock);
        if (std::find(children.begin(), children.end(), pid) == children.end())
            return;
        kill(pid, SIGKILL);
    }
    reapChild(pid, true);
}

int makeFoldersAsAccount(const AccountCredentials& account, const std::vector<std::string>& folders)
{
    if (folders.empty())
        return EINVAL;
    return runAsAccount(account, [&folders] {
        for (const std::string& folder : folders) {
            if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
                return errno;
        }
        return chdir(folders.back().c_str()) == 0 ? 0 : errno;
    });
}

int readFileAsAccount(const AccountCredentials& account, const std::string& path, std::size_t limit,
                      std::string& content)
{
    content.clear();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return errno;
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    const pid_t pid = fork();
    if (pid < 0)
        return errno;
    if (pid == 0) {
        readEnd.reset();
        int result = switchAccount(account);
        if (result == 0) {
            // Not blocking: a pipe or a device in the file's place must not hold the logon up.
            const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            struct stat info {};
            if (file < 0)
                result = errno;
            else if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode))
                result = EINVAL;
            char buffer[4096];
            while (result == 0) {
                const ssize_t got = read(file, buffer, sizeof buffer);
                if (got == 0)
                    break;
                if (got < 0) {
                    if (errno != EINTR)
                        result = errno;
                    continue;
                }
                for (ssize_t sent = 0; result == 0 && sent < got;) {
                    const ssize_t written = write(writeEnd.get(), buffer + sent, static_cast<size_t>(got - sent));
                    if (written < 0 && errno != EINTR)
                        result = errno;
                    else if (written > 0)
                        sent += written;
                }
            }
        }
        _exit(result > 0 && result < 256 ? result : (result == 0 ? 0 : EIO));
    }
    writeEnd.reset();
    bool tooLong = false;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(readEnd.get(), buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (content.size() + static_cast<size_t>(got) > limit) {
            tooLong = true;
            break;
        }
        content.append(buffer, static_cast<size_t>(got));
    }
    readEnd.reset(); // a child still writing gets EPIPE and ends
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    int result = tooLong ? EFBIG : (WIFEXITED(status) ? WEXITSTATUS(status) : EIO);
    if (result != 0)
        content.clear();
    return result;
}

int replaceFileAsAccount(const AccountCredentials& account, const std::string& path, const std::string& bytes,
                         mode_t mode)
{
    // Named before the fork: the child may only make system calls.
    const std::string temporary = path + ".new" + std::to_string(getpid());
    return runAsAccount(account, [&] {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0)
            return errno;
        if (!S_ISREG(info.st_mode))
            return EINVAL;
        const int file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (file < 0)
            return errno;
        int result = 0;
        for (std::size_t written = 0; result == 0 && written < bytes.size();) {
            const ssize_t done = write(file, bytes.data() + written, bytes.size() - written);
            if (done < 0 && errno != EINTR)
                result = errno;
            else if (done > 0)
                written += static_cast<std::size_t>(done);
        }
        if (result == 0 && fsync(file) != 0)
            result = errno;
        if (close(file) != 0 && result == 0)
            result = errno;
        if (result == 0 && rename(temporary.c_str(), path.c_str()) != 0)
            result = errno;
        if (result != 0)
            unlink(temporary.c_str());
        return result;
    });
}

} // namespace platform
