#pragma once

#include "monitor/service/service/NTService.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace monitor {

// Whether a process's argv[0] names the monitor program: its base name is "VelmarTolvaneMon" in any case,
// a trailing ".exe" ignored.
bool isMonitorProgramName(std::string_view argv0);

// The processes of every user that run the monitor program, `self` and zombies left out; nothing when
// /proc cannot be read. A process runs the program when its /proc/PID/exe is the same file (device and
// inode) as `programFile`, this process's own program unless said otherwise; only a process whose program
// the caller may not see is judged by its argv[0] (not the kernel's process name, which stops at 15
// characters).
// A process whose parent (other than `self`) runs the monitor program is that program's child not yet
// replaced by the program it starts (a fork shows its parent's argv[0] until its exec), and is not counted.
std::optional<int> countOtherMonitorProcesses(pid_t self);
std::optional<int> countOtherMonitorProcesses(pid_t self, const std::string& programFile);

// The copies `countOtherMonitorProcesses` counts, and whether one of them runs as another user than this
// process (by the owner of its /proc folder).
struct MonitorCopies {
    int count = 0;
    bool anotherUser = false;
};
std::optional<MonitorCopies> findOtherMonitorProcesses(pid_t self, const std::string& programFile);

// True when no copy of the monitor program but this one (and the running gateway service, when the caller
// may see that it runs) is running on the computer, by any user. This process always counts as one, even
// when it was started under another argv[0]. False when /proc cannot be read. `anotherUser`, when given,
// tells whether a copy of another user (or an unreadable /proc) is in the way, rather than only this user's.
// A copy is a process of the same program file as `programFile` (this process's own by default).
bool checkOtherUsers(const CNTService& service, bool* anotherUser = nullptr);
bool checkOtherUsers(const CNTService& service, const std::string& programFile, bool* anotherUser = nullptr);

} // namespace monitor
