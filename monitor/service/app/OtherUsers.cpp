#include "monitor/service/app/OtherUsers.h"

#include "platform/AtomicFile.h"
#include "platform/ProcessTable.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace monitor {
namespace {

// A /proc file's text; a process that has ended meanwhile reads as empty.
std::string procFile(const std::string& path)
{
    std::string text;
    if (platform::readWholeFile(path, text, nullptr) != platform::ReadStatus::Read)
        text.clear();
    return text;
}

pid_t parentOf(std::string_view stat)
{
    const std::string_view parent = platform::procStatField(stat, 4);
    pid_t pid = 0;
    std::from_chars(parent.data(), parent.data() + parent.size(), pid);
    return pid;
}

// Device and inode of the program file a path names; nothing when it cannot be seen.
std::optional<std::pair<dev_t, ino_t>> fileIdentity(const std::string& path)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

// A copy runs the same program file, whatever argv[0] it was given. Only where the caller may not see
// which file another account's process runs (an unprivileged window) does its argv[0] decide.
bool runsProgram(const std::string& folder, std::string_view argv0, const std::pair<dev_t, ino_t>& program)
{
    const std::string exe = folder + "/exe";
    if (const auto identity = fileIdentity(exe))
        return *identity == program;
    return (errno == EACCES || errno == EPERM) && isMonitorProgramName(argv0);
}

bool isProcessFolder(const char* name)
{
    if (*name == '\0')
        return false;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

} // namespace

bool isMonitorProgramName(std::string_view argv0)
{
    return platform::sameImageName(argv0.substr(argv0.rfind('/') + 1), "VelmarTolvaneMon"); // npos + 1 is 0
}

std::optional<int> countOtherMonitorProcesses(pid_t self, const std::string& programFile)
{
    const auto copies = findOtherMonitorProcesses(self, programFile);
    return copies ? std::optional<int>(copies->count) : std::nullopt;
}

std::optional<int> countOtherMonitorProcesses(pid_t self)
{
    return countOtherMonitorProcesses(self, "/proc/self/exe");
}

std::optional<MonitorCopies> findOtherMonitorProcesses(pid_t self, const std::string& programFile)
{
    const auto program = fileIdentity(programFile);
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc || !program)
        return std::nullopt;
    // Every live process that runs the monitor program, with its parent and its user.
    struct Running {
        pid_t parent;
        uid_t user;
    };
    std::map<pid_t, Running> running;
    while (const dirent* entry = readdir(proc.get())) {
        if (!isProcessFolder(entry->d_name) || std::atol(entry->d_name) == self)
            continue;
        const std::string folder = std::string("/proc/") + entry->d_name;
        // A process that ends meanwhile reads as empty and is passed over.
        const std::string commandLine = procFile(folder + "/cmdline");
        const std::string_view argv0(commandLine.c_str());
        if (!runsProgram(folder, argv0, *program))
            continue;
        const std::string stat = procFile(folder + "/stat");
        const std::string_view state = platform::procStatField(stat, 3);
        struct stat owner {};
        if (!state.empty() && state != "Z" && state != "X" && ::stat(folder.c_str(), &owner) == 0)
            running.emplace(static_cast<pid_t>(std::atol(entry->d_name)), Running{parentOf(stat), owner.st_uid});
    }
    MonitorCopies copies;
    for (const auto& [pid, process] : running) {
        if (running.contains(process.parent))
            continue;
        ++copies.count;
        copies.anotherUser = copies.anotherUser || process.user != geteuid();
    }
    return copies;
}

bool checkOtherUsers(const CNTService& service, bool* anotherUser)
{
    return checkOtherUsers(service, "/proc/self/exe", anotherUser);
}

bool checkOtherUsers(const CNTService& service, const std::string& programFile, bool* anotherUser)
{
    const auto others = findOtherMonitorProcesses(getpid(), programFile);
    if (anotherUser)
        *anotherUser = !others || others->anotherUser;
    if (!others)
        return false;
    int count = 1 + others->count;
    if (service.IsRunning())
        --count; // the service's own process
    return count == 1;
}

} // namespace monitor
