#include "support/ChildProcess.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {

namespace {

pid_t spawnPeer(const std::vector<std::string>& argv, int outFd)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(outFd, 1);
        dup2(outFd, 2);
        setpgid(0, 0);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

} // namespace

int RunProgram(const std::vector<std::string>& argv, std::string* output)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = spawnPeer(argv, pipeFds[1]);
    close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    if (pid < 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (output)
        *output = text;
    return exitCode(status);
}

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
    if (rc != 0) {
        m_pid = -1;
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& logFile)
{
    Stop();
    int fd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    m_pid = spawnPeer(argv, fd);
    close(fd);
    m_status.reset();
    return m_pid > 0;
}

bool ChildProcess::reap(int options)
{
    if (m_status)
        return true;
    if (m_pid <= 0)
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
    if (running())
        ::kill(m_pid, signalNumber);
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds deadline)
{
    waitUntil([this] { return !running(); }, deadline);
    return m_status;
}

int ChildProcess::Wait(int seconds)
{
    waitForExit(std::chrono::seconds(seconds));
    return m_status ? exitCode(*m_status) : -1;
}

void ChildProcess::Stop()
{
    if (!running())
        return;
    // Peers started with Start lead a process group of their own; take their children with them.
    ::kill(-m_pid, SIGTERM);
    ::kill(m_pid, SIGTERM);
    if (!waitForExit(std::chrono::seconds(2))) {
        ::kill(-m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL);
        reap(0);
    }
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

TempFolder::TempFolder()
{
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vt-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()))
        path_ = buffer.data();
}

TempFolder::~TempFolder()
{
    if (!path_.empty())
        nftw(path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
}

} // namespace testsupport
