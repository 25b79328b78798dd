/*
 * Starts external programs in a process group of their own, stdin from /dev/null and both output
 * streams to a pipe or file. RunProgram runs one to completion and returns its output and exit
 * code. PeerProcess keeps a pid; Running reaps it and stores the exit code, and Wait and Stop poll
 * Running.
 */
#include "PeerProcess.h"


#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <cstdio>

#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

// The pointers refer into argv's strings, which live until execvp in the child; a failed exec
// exits with 127.
pid_t spawn(const std::vector<std::string>& argv, int outFd)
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
    // The parent's write end must be closed, or read would never see end of file.
    pid_t pid = spawn(argv, pipeFds[1]);
    close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    // Reading to end of file before waitpid keeps a child with much output from blocking on a full
    // pipe.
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

bool PeerProcess::Start(const std::vector<std::string>& argv, const std::string& logFile)
{
    Stop();
    int fd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    pid_ = spawn(argv, fd);
    close(fd);
    status_ = -1;
    return pid_ > 0;
}

bool PeerProcess::Running()
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        // Reaping stores the exit code (-1 when a signal ended it) and clears pid_, so later calls
        // return false at once.
        status_ = exitCode(status);
        pid_ = -1;
        return false;
    }
    return true;
}

int PeerProcess::Wait(int seconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (Running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return Running() ? -1 : status_;
}

void PeerProcess::Stop()
{
    if (!Running())
        return;
    // The negative pid signals the whole group made by setpgid, reaching programs the peer
    // started; the plain pid covers a child that has not yet made its group.
    kill(-pid_, SIGTERM);
    kill(pid_, SIGTERM);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (Running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (Running()) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

} // namespace testsupport
