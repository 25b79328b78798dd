/*
 * Runs a program without a shell through posix_spawnp and returns its stdout and exit code. Stdout
 * goes to a pipe; stdin is either /dev/null or one end of a socket pair. run creates the
 * descriptors, spawns the program and closes the child's ends in this process. exchange then pumps
 * input and output with poll until the child closes stdout, and waitpid reaps it. runCommand and
 * runCommandWithInput differ only in whether input is passed.
 */
#include "monitor/service/programs/CommandRunner.h"

#include "platform/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp, so the child gets this process's whole environment.
extern char** environ;

namespace monitor {
namespace {

// Owns the spawn file actions, so every early return in run destroys them.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

// Feeds `input` to the child's stdin and collects its stdout until it closes it. The input goes through a
// socket so that a child that stops reading early gives EPIPE (MSG_NOSIGNAL), not a SIGPIPE that would end
// this program.
void exchange(int inputFd, int outputFd, std::string_view input, std::string& output)
{
    size_t sent = 0;
    // Empty input: the child sees the end of its stdin at once, and only stdout is polled.
    if (inputFd >= 0 && input.empty()) shutdown(inputFd, SHUT_WR);
    bool sending = inputFd >= 0 && !input.empty();
    char buffer[4096];
    for (;;) {
        // poll ignores a negative descriptor, so once sending ends only stdout is watched; -1 as
        // the timeout waits without limit.
        pollfd fds[2] = {{outputFd, POLLIN, 0}, {sending ? inputFd : -1, POLLOUT, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // POLLERR or POLLHUP also lead to a send, whose error then ends sending instead of letting
        // poll report the same event forever.
        if (sending && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t put = send(inputFd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
            if (put > 0) sent += static_cast<size_t>(put);
            // A hard error, or all bytes sent (e.g. 10000 bytes sent as 4096 + 5904 with `sent`
            // reaching 10000), closes the write side. EINTR and EAGAIN retry on the next poll.
            if ((put < 0 && errno != EINTR && errno != EAGAIN) || sent == input.size()) {
                shutdown(inputFd, SHUT_WR);
                sending = false;
            }
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            const ssize_t got = read(outputFd, buffer, sizeof buffer);
            if (got > 0) {
                output.append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // A child that has closed its output gets the end of its input too, so it cannot wait on
                // us while we wait for it.
                if (sending) shutdown(inputFd, SHUT_WR);
                return;
            }
        }
    }
}

// Any failed setup step returns exitCode -1 and empty output.
CommandResult run(const std::vector<std::string>& argv, const std::string_view* input)
{
    CommandResult result;
    if (argv.empty())
        return result;
    std::vector<char*> args;
    // The spawn call takes non-const char pointers; the strings in `argv` outlive the spawn.
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    // Close-on-exec on every end: only the copies dup2'ed onto 0 and 1 reach the child, since dup2
    // clears that flag on the new descriptor.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return result;
    platform::UniqueFd readEnd(ends[0]);
    platform::UniqueFd writeEnd(ends[1]);
    platform::UniqueFd inputOurs;
    platform::UniqueFd inputTheirs;
    if (input) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return result;
        inputOurs.reset(pair[0]);
        inputTheirs.reset(pair[1]);
    }

    SpawnActions spawn;
    if (input) {
        posix_spawn_file_actions_adddup2(&spawn.actions, inputTheirs.get(), 0);
    } else {
        posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&spawn.actions, writeEnd.get(), 1);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &spawn.actions, nullptr, args.data(), environ) != 0)
        return result;
    // Closing our copies of the child's ends is what lets read see end of file when the child
    // exits; without it, exchange would wait forever.
    writeEnd.reset();
    inputTheirs.reset();

    exchange(input ? inputOurs.get() : -1, readEnd.get(), input ? *input : std::string_view(), result.output);
    int status = 0;
    // waitpid is retried on EINTR; any other failure leaves exitCode at -1.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return result;
    }
    // Only a normal exit sets exitCode; a program ended by a signal keeps -1.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

} // namespace

CommandResult runCommand(const std::vector<std::string>& argv)
{
    return run(argv, nullptr);
}

CommandResult runCommandWithInput(const std::vector<std::string>& argv, std::string_view input)
{
    return run(argv, &input);
}

} // namespace monitor
