#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Runs a program to its end (no shell); its output goes to `output` when given, else to /dev/null.
// Returns the exit status, or -1 when it could not run or was killed.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// A program started by a test: either at construction, with extra environment variables over the test's own,
// or later with Start, as a peer in a process group of its own whose output goes to a log file. The destructor
// stops and reaps it when the test has not, so no test leaves a process behind.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::pair<std::string, std::string>>& environment = {});
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Output (stdout and stderr) goes to `logFile`.
    bool Start(const std::vector<std::string>& argv, const std::string& logFile);

    pid_t pid() const { return m_pid; }
    pid_t Pid() const { return m_pid; }
    bool running();
    bool Running() { return running(); }
    void signal(int signalNumber);

    // The wait status once the process has ended within the deadline, else nothing.
    std::optional<int> waitForExit(std::chrono::milliseconds deadline);
    // Waits for the program to end by itself, at most `seconds`; returns its exit code or -1.
    int Wait(int seconds);
    // SIGTERM, then SIGKILL if it has not ended within two seconds.
    void Stop();

private:
    bool reap(int options);

    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// Polls `condition` until it holds or the deadline passes; the deadlines are generous and only bound a hang.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace testsupport
