#pragma once

#include "platform/Export.h"
#include "platform/UniqueFd.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// Processes run as another local account: the Linux form of CreateProcessAsUser and of a logon's profile
// work. Each child starts from fork, switches to the account (groups, gid, uid) and only then touches the
// account's files, so that nothing is made or read by root through links the account controls.
namespace platform {

struct AccountCredentials {
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    std::vector<gid_t> groups; // supplementary groups
};

struct ProcessLaunch {
    AccountCredentials account;
    std::vector<std::string> argv;        // argv[0] is the program's path
    std::vector<std::string> environment; // "NAME=value", the whole environment
    std::string folder;                   // the working folder
};

struct LaunchedProcess {
    pid_t pid = -1;
    int error = 0;  // errno of the failure when pid is -1
    UniqueFd ready; // read end of the ready pipe
    UniqueFd pidfd; // of the child
};

// Starts the program in a session of its own, with default signal handlers and an empty signal mask, stdin,
// stdout and stderr on /dev/null and no other descriptor but the ready pipe's write end, whose number is
// in VELMAR_READY_FD. A failure to switch accounts, change folder or exec comes back as `error`. The child
// is reaped only by `reapEndedChildren` or `reapChild`.
VT_API LaunchedProcess launchAsAccount(const ProcessLaunch& launch);

// Waits for the ready pipe's byte or its close; false after `limit`. A pipe closed without the byte mostly
// means that the program has ended: its end is then awaited for a moment, so that a program that has
// gone is not taken for one that runs.
VT_API bool waitUntilStartedUp(const LaunchedProcess& process, std::chrono::milliseconds limit);

// Reaps the children launched here that have ended, each by its own pid: other children of the process
// (commands that wait for their own) are never touched.
VT_API void reapEndedChildren();
// Reaps that one child, waiting for its end when `wait` is set; nothing for a pid not launched here.
VT_API void reapChild(pid_t pid, bool wait);
// Kills that child (SIGKILL) and reaps it; nothing for a pid not launched here. Its pid cannot have been
// reused: a child that was not reaped keeps it.
VT_API void endChild(pid_t pid);

// Creates each folder in turn (mode 0700; one that exists is fine) as the account, and checks that the
// last is a folder the account can enter. 0, or the errno of the step that failed.
VT_API int makeFoldersAsAccount(const AccountCredentials& account, const std::vector<std::string>& folders);

// Reads a regular file as the account, at most `limit` bytes (more is an error, EFBIG). 0, or an errno
// (ENOENT for a missing file).
VT_API int readFileAsAccount(const AccountCredentials& account, const std::string& path, std::size_t limit,
                             std::string& content);

// Replaces the regular file `path` by one holding `bytes`, as the account: a new file beside it (mode
// `mode`) is written, synced and renamed over it, so a reader sees the old content or the new. 0, or an
// errno.
VT_API int replaceFileAsAccount(const AccountCredentials& account, const std::string& path, const std::string& bytes,
                                mode_t mode);

} // namespace platform
