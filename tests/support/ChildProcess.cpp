#include "support/ChildProcess.h"

#include "support/WaitUntil.h"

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

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::pair<std::string, std::string>>& environment)
{
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const size_t equals = text.find('=');
        if (equals != std::string::npos)
            merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment)
        merged[name] = value;

    std::vector<std::string> envText;
    for (const auto& [name, value] : merged)
        envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : envText)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    std::vector<std::string> argText{program};
    argText.insert(argText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argText)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    const int rc = posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
    if (rc != 0)
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
}

ChildProcess::~ChildProcess()
{
    if (!m_status) {
        ::kill(m_pid, SIGKILL);
        reap(0);
    }
}

bool ChildProcess::reap(int options)
{
    if (m_status)
        return true;
    int status = 0;
    pid_t done;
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
    return !reap(WNOHANG);
}

void ChildProcess::signal(int signalNumber)
{
    if (!m_status)
        ::kill(m_pid, signalNumber);
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds deadline)
{
    waitUntil([this] { return !running(); }, deadline);
    return m_status;
}

} // namespace testsupport
