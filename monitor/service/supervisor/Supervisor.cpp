#include "monitor/service/supervisor/Supervisor.h"

#include "monitor/service/service/ServicePaths.h"
#include "monitor/service/supervisor/SupervisorStatus.h"
#include "platform/FullIo.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace monitor {
namespace {

constexpr int kInheritedLockFd = 3;
constexpr const char* kServicePath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

struct flock wholeFileLock(short type)
{
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

// Whether some open file description other than `fd`'s holds the lock.
bool lockHeldByOther(int fd)
{
    struct flock probe = wholeFileLock(F_WRLCK);
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0)
        return false;
    return probe.l_type != F_UNLCK;
}

// The run folder holds the lock and the status: only root (or, in a test, the account that runs it) may
// write there, or another user could hold the lock or fake the status.
bool runFolderTrusted()
{
    struct stat st{};
    if (lstat(supervisorRunFolder().c_str(), &st) != 0)
        return false;
    errno = EPERM;
    return S_ISDIR(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

enum class LockState { Free, Held, Unknown };

LockState serviceLockState()
{
    if (!runFolderTrusted())
        return errno == ENOENT ? LockState::Free : LockState::Unknown;
    platform::UniqueFd fd(open(supervisorLockPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid() && errno == EACCES) {
        // A user without rights reads the state from root's status file: held while its process lives.
        const auto status = readSupervisorStatus();
        return status && processStartTime(status->pid) == status->startTime ? LockState::Held : LockState::Free;
    }
    if (!fd.valid())
        return errno == ENOENT ? LockState::Free : LockState::Unknown;
    struct flock probe = wholeFileLock(F_WRLCK);
    if (fcntl(fd.get(), F_OFD_GETLK, &probe) != 0)
        return LockState::Unknown;
    return probe.l_type == F_UNLCK ? LockState::Free : LockState::Held;
}

std::vector<std::string> serviceEnvironment()
{
    std::vector<std::string> variables{kServicePath,
                                       std::string(kSupervisorLockFdVariable) + "=" + std::to_string(kInheritedLockFd)};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        if (variable.starts_with("VELMAR_") && !variable.starts_with(kSupervisorLockFdVariable))
            variables.emplace_back(variable);
    }
    return variables;
}

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (auto& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// The service's process, forked from the launcher's child in its new session: only async-signal-safe calls
// until execve, as the launcher may have other threads.
[[noreturn]] void becomeService(int lockFd, int goFd, char* const* argv, char* const* envp)
{
    char go = 0;
    if (!platform::readFully(goFd, &go, 1))
        _exit(127);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0)
        _exit(127);
    if (lockFd == kInheritedLockFd) {
        if (fcntl(lockFd, F_SETFD, 0) != 0)
            _exit(127);
    } else if (dup2(lockFd, kInheritedLockFd) < 0) {
        _exit(127);
    }
    syscall(SYS_close_range, kInheritedLockFd + 1, ~0U, 0);
    if (chdir("/") != 0)
        _exit(127);
    execve(argv[0], argv, envp);
    _exit(127);
}

int pidfdOpen(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

} // namespace

bool supervisorLaunch(const std::vector<std::string>& commandLine)
{
    if (commandLine.empty())
        return false;
    if ((mkdir(supervisorRunFolder().c_str(), 0755) != 0 && errno != EEXIST) || !runFolderTrusted())
        return false;
    // Readable by root alone: anyone who could open it could hold a read lock and stall every start.
    platform::UniqueFd lock(open(supervisorLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid() || fchmod(lock.get(), 0600) != 0)
        return false;
    struct flock exclusive = wholeFileLock(F_WRLCK);
    if (fcntl(lock.get(), F_OFD_SETLK, &exclusive) != 0)
        return false; // the service runs

    int pidEnds[2];
    int goEnds[2];
    if (pipe2(pidEnds, O_CLOEXEC) != 0)
        return false;
    platform::UniqueFd pidRead(pidEnds[0]);
    platform::UniqueFd pidWrite(pidEnds[1]);
    if (pipe2(goEnds, O_CLOEXEC) != 0)
        return false;
    platform::UniqueFd goRead(goEnds[0]);
    platform::UniqueFd goWrite(goEnds[1]);

    std::vector<std::string> arguments = commandLine;
    std::vector<std::string> environment = serviceEnvironment();
    const std::vector<char*> argv = pointers(arguments);
    const std::vector<char*> envp = pointers(environment);

    const pid_t launcher = fork();
    if (launcher < 0)
        return false;
    if (launcher == 0) {
        // A new session, and a parent that ends at once: the service belongs to no terminal and to no
        // process of the caller.
        if (setsid() < 0)
            _exit(127);
        const pid_t service = fork();
        if (service == 0)
            becomeService(lock.get(), goRead.get(), argv.data(), envp.data());
        _exit(service > 0 && platform::writeFully(pidWrite.get(), &service, sizeof service) ? 0 : 127);
    }
    pidWrite.reset();
    goRead.reset();
    int launcherStatus = 0;
    while (waitpid(launcher, &launcherStatus, 0) < 0 && errno == EINTR) {
    }
    pid_t service = 0;
    if (!platform::readFully(pidRead.get(), &service, sizeof service))
        return false;
    // The service reads the go byte only after this: its own first report cannot be overwritten. Closing
    // the pipe without it makes the service end before it runs anything.
    const auto startTime = processStartTime(service);
    if (!startTime ||
        !writeSupervisorStatus({SERVICE_START_PENDING, service, *startTime, 0, kServiceWaitHint}))
        return false;
    const char go = 1;
    return platform::writeFully(goWrite.get(), &go, 1);
}

std::int32_t supervisorQueryState()
{
    switch (serviceLockState()) {
    case LockState::Free:
        return SERVICE_STOPPED;
    case LockState::Unknown:
        return 0;
    case LockState::Held:
        break;
    }
    const auto status = readSupervisorStatus();
    if (!status)
        return 0;
    return status->state == SERVICE_STOPPED ? static_cast<std::int32_t>(SERVICE_STOP_PENDING)
                                           : static_cast<std::int32_t>(status->state);
}

bool supervisorSendStop()
{
    if (serviceLockState() != LockState::Held)
        return false;
    const auto status = readSupervisorStatus();
    if (!status)
        return false;
    // Through a pidfd, so that the process checked is the one signalled.
    platform::UniqueFd process(pidfdOpen(status->pid));
    if (!process.valid() || processStartTime(status->pid) != status->startTime)
        return false;
    return syscall(SYS_pidfd_send_signal, process.get(), SIGTERM, nullptr, 0) == 0;
}

bool takeOverSupervisorLock()
{
    const char* named = std::getenv(kSupervisorLockFdVariable);
    if (named == nullptr)
        return false;
    const std::string_view text(named);
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    unsetenv(kSupervisorLockFdVariable);
    if (error != std::errc() || end != text.data() + text.size() || fd < 0)
        return false;
    // The descriptor must be the run folder's lock file, and the lock must be held through it: no other
    // description holds it (ours never conflicts with itself), and a fresh one sees it held.
    struct stat inherited;
    struct stat named_file;
    if (fstat(fd, &inherited) != 0 || stat(supervisorLockPath().c_str(), &named_file) != 0 ||
        inherited.st_dev != named_file.st_dev || inherited.st_ino != named_file.st_ino)
        return false;
    if (lockHeldByOther(fd) || serviceLockState() != LockState::Held)
        return false;
    return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

} // namespace monitor
