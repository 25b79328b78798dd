/*
 * Walks /proc and keeps each numeric entry that is owned by the uid and not a zombie. When a name
 * is given, it also requires the file name of the process's first argument to match that name.
 */
#include "LiveProcesses.h"

#include "platform/AtomicFile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace vt_test {

std::vector<pid_t> liveProcessesOf(uid_t uid, const std::string& name)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (const dirent* item = readdir(proc)) {
        // atoi returns 0 for entries such as "self" or ".", and the pid check below skips them.
        const pid_t pid = std::atoi(item->d_name);
        struct stat info {};
        const std::string folder = "/proc/" + std::to_string(pid);
        // A process that exits between readdir and stat fails stat and is skipped.
        if (pid <= 0 || stat(folder.c_str(), &info) != 0 || info.st_uid != uid)
            continue;
        std::string status;
        platform::readWholeFile(folder + "/status", status, nullptr);
        // An unreadable status file leaves the text empty, so that process counts as live.
        if (status.find("State:\tZ") != std::string::npos)
            continue;
        if (!name.empty()) {
            std::string cmdline;
            platform::readWholeFile(folder + "/cmdline", cmdline, nullptr);
            // cmdline is NUL-separated, so the first field is argv[0]: "/usr/sbin/kamailio"
            // matches "kamailio", and an empty cmdline matches no name.
            if (std::filesystem::path(cmdline.substr(0, cmdline.find('\0'))).filename() != name)
                continue;
        }
        found.push_back(pid);
    }
    closedir(proc);
    return found;
}

} // namespace vt_test
