#include "monitor/service/programs/DetachedStart.h"

#include "monitor/service/programs/ProgramPath.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace monitor {
namespace {

// What tells a program of the desktop user which session and language to use; the rest of the caller's
// environment (root's, under sudo or pkexec) is not handed to that user's programs.
bool isSessionVariable(const std::string& variable)
{
    static constexpr const char* kNames[] = {"DISPLAY=", "WAYLAND_DISPLAY=", "XAUTHORITY=", "DBUS_SESSION_BUS_ADDRESS=",
                                             "XDG_CURRENT_DESKTOP=", "XDG_SESSION_TYPE=", "DESKTOP_SESSION=",
                                             "LANG=", "LANGUAGE=", "LC_"};
    for (const char* name : kNames) {
        if (variable.starts_with(name))
            return true;
    }
    return false;
}

std::vector<std::string> environmentFor(const CommandUser* user)
{
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        if (user == nullptr || isSessionVariable(variable))
            variables.push_back(variable);
    }
    if (user != nullptr) {
        variables.push_back("HOME=" + user->home);
        variables.push_back("USER=" + user->name);
        variables.push_back("LOGNAME=" + user->name);
        variables.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
        variables.push_back("XDG_RUNTIME_DIR=/run/user/" + std::to_string(user->uid));
    }
    return variables;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// In the second child: becomes the user, then executes. Only calls that are safe after a fork.
[[noreturn]] void execDetached(const char* path, char* const* args, char* const* env, const CommandUser* user,
                               int statusFd)
{
    int failure = 0;
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0 && devNull != 0) {
        dup2(devNull, 0);
        close(devNull);
    }
    // The caller's sockets and files stay with the caller.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (user != nullptr) {
        if (setgroups(user->groups.size(), user->groups.data()) != 0 || setgid(user->gid) != 0 ||
            setuid(user->uid) != 0)
            failure = errno;
        else if (chdir(user->home.c_str()) != 0)
            (void)chdir("/");
    }
    if (failure == 0) {
        execve(path, args, env);
        failure = errno;
    }
    (void)!write(statusFd, &failure, sizeof failure);
    _exit(127);
}

} // namespace

bool startDetached(const std::vector<std::string>& argv, const CommandUser* user)
{
    if (argv.empty())
        return false;
    // Looked up before the fork, where the child may do only what is safe after a fork.
    const std::string path = programPath(argv[0]);
    if (path.empty())
        return false;
    std::vector<std::string> arguments = argv;
    std::vector<std::string> variables = environmentFor(user);
    const std::vector<char*> args = pointersTo(arguments);
    const std::vector<char*> env = pointersTo(variables);

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    platform::UniqueFd readEnd(ends[0]);
    platform::UniqueFd writeEnd(ends[1]);

    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // The first child only starts the program and ends, so the program is nobody's child to reap. It ends
        // when the program's exec has closed `started` (or the second child has ended): until then the second
        // child still shows this process's argv[0], and as this one's child it is not taken for a program of
        // that name (see countOtherMonitorProcesses).
        setsid();
        int started[2];
        if (pipe2(started, O_CLOEXEC) != 0)
            _exit(1);
        const pid_t program = fork();
        if (program == 0) {
            close(started[0]);
            execDetached(path.c_str(), args.data(), env.data(), user, writeEnd.get());
        }
        close(started[1]);
        char unused;
        while (program > 0 && read(started[0], &unused, 1) < 0 && errno == EINTR) {
        }
        _exit(program < 0 ? 1 : 0);
    }
    writeEnd.reset();
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    // The write end closes on a successful exec; a failure writes its errno first.
    int failure = 0;
    ssize_t got;
    do {
        got = read(readEnd.get(), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    return got == 0;
}

} // namespace monitor
