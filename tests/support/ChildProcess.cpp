/*
 * Starts a program with posix_spawnp and tracks it until it has been reaped. start() builds argv
 * and an environment merged over the test's own, and sets up output, working folder and process
 * group through spawn actions and attributes. running() and waitForExit() reap through reap(),
 * which caches the wait status in m_status. Signals go through send(), which also reaches the
 * process group when one was made, and stop() escalates from SIGTERM to SIGKILL. Once m_status is
 * set no signal is sent, so a reused pid is never hit.
 */
#include "support/ChildProcess.h"

#include "support/WaitUntil.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace {

// The test's environment with `overrides` over it, as "NAME=value" texts.
std::vector<std::string> mergedEnvironment(const ChildProcess::Environment& overrides)
{
    // A std::map keeps one value per name, so an override replaces the inherited value and the
    // result comes out sorted by name; inherited entries without '=' are dropped.
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const size_t equals = text.find('=');
        if (equals != std::string::npos)
            merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : overrides)
        merged[name] = value;
    std::vector<std::string> texts;
    for (const auto& [name, value] : merged)
        texts.push_back(name + "=" + value);
    return texts;
}

// The pointers point into `texts`, which must outlive the returned vector; the trailing null ends
// the list as the spawn call expects.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (auto& text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const Environment& environment)
{
    Launch launch;
    launch.argv = {program};
    launch.environment = environment;
    launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
    if (!start(launch))
        throw std::runtime_error("cannot start " + program + ": " + m_error);
}

bool ChildProcess::start(const Launch& launch)
{
    // A process from an earlier start() is stopped with its own grace before m_stopGrace is
    // replaced by the new launch's.
    stop(m_stopGrace);
    m_pid = -1;
    m_status.reset();
    m_error.clear();
    m_ownGroup = launch.ownGroup;
    m_stopGrace = launch.stopGrace;
    if (launch.argv.empty()) {
        m_error = "no program";
        return false;
    }

    int output = -1;
    if (!launch.outputFile.empty()) {
        // The descriptor is close-on-exec, but dup2 onto 1 and 2 makes copies without that flag,
        // so the child keeps only those; the parent closes its own copy after spawning.
        output = ::open(launch.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (output < 0) {
            m_error = launch.outputFile + ": " + std::strerror(errno);
            return false;
        }
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output >= 0) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, output, 1);
        posix_spawn_file_actions_adddup2(&actions, output, 2);
    }
    if (!launch.folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, launch.folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (launch.ownGroup) {
        // Group 0 makes the child lead a new group whose id is its own pid, which send() addresses
        // as -pid.
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    }
    std::vector<std::string> argText = launch.argv;
    std::vector<std::string> envText = mergedEnvironment(launch.environment);
    // argText and envText stay alive until the call returns, since pointers() only points into
    // them. posix_spawnp reports failure as its return value, not through errno, hence
    // strerror(rc) below.
    const int rc = posix_spawnp(&m_pid, argText[0].c_str(), &actions, &attributes, pointers(argText).data(),
                                pointers(envText).data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (output >= 0)
        ::close(output);
    if (rc != 0) {
        m_pid = -1;
        m_error = std::strerror(rc);
        return false;
    }
    return true;
}

bool ChildProcess::reap(int options)
{
    if (m_status)
        return true;
    int status = 0;
    pid_t done;
    // A wait interrupted by a signal is retried; with WNOHANG a child still running yields 0, so
    // the result is false.
    do
        done = ::waitpid(m_pid, &status, options);
    while (done < 0 && errno == EINTR);
    if (done == m_pid) {
        m_status = status;
        return true;
    }
    return false;
}

bool ChildProcess::running()
{
    return m_pid > 0 && !reap(WNOHANG);
}

void ChildProcess::send(int signalNumber)
{
    if (m_ownGroup)
        ::kill(-m_pid, signalNumber);
    ::kill(m_pid, signalNumber);
}

void ChildProcess::signal(int signalNumber)
{
    if (m_pid > 0 && !m_status)
        send(signalNumber);
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds deadline)
{
    // running() reaps as a side effect, so m_status is set once waitUntil sees the process gone.
    waitUntil([this] { return !running(); }, deadline);
    return m_status;
}

int ChildProcess::exitCodeWithin(std::chrono::milliseconds deadline)
{
    const std::optional<int> status = waitForExit(deadline);
    // Example: a status from a SIGKILL fails WIFEXITED and gives -1, as does a child still running
    // at the deadline.
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

void ChildProcess::stop(std::chrono::milliseconds grace)
{
    if (!running())
        return;
    // A grace of 0 skips SIGTERM and kills at once; reap(0) then blocks until the killed process
    // is collected, so no zombie remains.
    if (grace.count() > 0) {
        send(SIGTERM);
        if (waitForExit(grace))
            return;
    }
    send(SIGKILL);
    reap(0);
}

} // namespace testsupport
