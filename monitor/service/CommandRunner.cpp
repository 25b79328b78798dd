/*
 * Starts a program with posix_spawnp, collects its stdout through a pipe until end of file, then
 * reaps it and keeps its exit status. Both pipe ends are close-on-exec, so the child gets the
 * write end only as its descriptor 1, with /dev/null as descriptor 0. An empty argument vector, a
 * failed pipe, a failed spawn or a failed wait leaves exitCode at -1.
 */
#include "monitor/service/CommandRunner.h"

#include "platform/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace monitor {
namespace {

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

} // namespace

CommandResult runCommand(const std::vector<std::string>& argv)
{
    CommandResult result;
    if (argv.empty())
        return result;
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return result;
    platform::UniqueFd readEnd(ends[0]);
    platform::UniqueFd writeEnd(ends[1]);

    SpawnActions spawn;
    posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&spawn.actions, writeEnd.get(), 1);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &spawn.actions, nullptr, args.data(), environ) != 0)
        return result;
    // The parent's copy of the write end is closed here; without that, read would never see end of
    // file, because the parent itself would still hold a writer.
    writeEnd.reset();

    char buffer[4096];
    for (;;) {
        const ssize_t got = read(readEnd.get(), buffer, sizeof buffer);
        if (got > 0) {
            result.output.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return result;
    }
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

} // namespace monitor
