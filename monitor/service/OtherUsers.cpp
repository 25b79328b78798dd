#include "monitor/service/OtherUsers.h"

#include "common/AsciiText.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace monitor {
namespace {

// /proc files are small and report no size: read until the end.
std::string readWholeFile(const std::string& path)
{
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    close(fd);
    return text;
}

struct ProcessStat {
    char state = '\0';
    pid_t parent = 0;
};

// The state letter and the parent of /proc/PID/stat; the name before them is in parentheses and may hold any
// character.
ProcessStat processStat(const std::string& procFolder)
{
    const std::string stat = readWholeFile(procFolder + "/stat");
    const size_t nameEnd = stat.rfind(')');
    ProcessStat result;
    if (nameEnd == std::string::npos || nameEnd + 2 >= stat.size())
        return result;
    result.state = stat[nameEnd + 2];
    result.parent = static_cast<pid_t>(std::atol(stat.c_str() + nameEnd + 3));
    return result;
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
    std::string_view base = argv0.substr(argv0.rfind('/') + 1); // npos + 1 is 0: no folder
    constexpr std::string_view exe = ".exe";
    if (base.size() >= exe.size() && common::equalsNoCaseAscii(base.substr(base.size() - exe.size()), exe))
        base.remove_suffix(exe.size());
    return common::equalsNoCaseAscii(base, "VelmarTolvaneMon");
}

std::optional<int> countOtherMonitorProcesses(pid_t self)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc)
        return std::nullopt;
    // Every live process that runs the monitor program, with its parent.
    std::map<pid_t, pid_t> running;
    while (const dirent* entry = readdir(proc.get())) {
        if (!isProcessFolder(entry->d_name) || std::atol(entry->d_name) == self)
            continue;
        const std::string folder = std::string("/proc/") + entry->d_name;
        // A process that ends meanwhile reads as empty and is passed over.
        const std::string commandLine = readWholeFile(folder + "/cmdline");
        const std::string_view argv0(commandLine.c_str());
        if (!isMonitorProgramName(argv0))
            continue;
        const ProcessStat stat = processStat(folder);
        if (stat.state != '\0' && stat.state != 'Z' && stat.state != 'X')
            running.emplace(static_cast<pid_t>(std::atol(entry->d_name)), stat.parent);
    }
    int count = 0;
    for (const auto& [pid, parent] : running) {
        if (!running.contains(parent))
            ++count;
    }
    return count;
}

bool checkOtherUsers(const CNTService& service)
{
    const auto others = countOtherMonitorProcesses(getpid());
    if (!others)
        return false;
    int count = 1 + *others;
    if (service.IsRunning())
        --count; // the service's own process
    return count == 1;
}

} // namespace monitor
