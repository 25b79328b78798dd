#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A program that a test starts and runs beside it (no shell). The destructor ends and reaps one still running,
// so no test leaves a process behind.
class ChildProcess {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    struct Launch {
        std::vector<std::string> argv; // argv[0]: a path, or a name looked up in PATH
        Environment environment;       // over the test's own
        std::string outputFile;        // gets stdout and stderr, with stdin from /dev/null; empty: the test's own
        bool ownGroup = false;         // in a process group of its own, so that signals reach what it forks too
        std::chrono::milliseconds stopGrace{0}; // what the destructor allows after SIGTERM; 0: SIGKILL at once
        std::string folder = {};       // the working folder; empty: the test's own
    };

    // Nothing runs until start().
    ChildProcess() = default;
    // Starts `program` with `arguments` at once, killed by the destructor; throws when it cannot start.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const Environment& environment = {});
    ~ChildProcess() { stop(m_stopGrace); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Stops one still running first. False (and `error()` says why) when the program cannot start.
    bool start(const Launch& launch);
    const std::string& error() const { return m_error; }

    pid_t pid() const { return m_pid; }
    bool running();
    void signal(int signalNumber);

    // The wait status once the process has ended within the deadline, else nothing.
    std::optional<int> waitForExit(std::chrono::milliseconds deadline);
    // Its exit code once it has ended by itself within the deadline; -1 when it has not or a signal ended it.
    int exitCodeWithin(std::chrono::milliseconds deadline);
    // SIGTERM, then SIGKILL once `grace` has passed without its end; reaps it.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(2));

private:
    bool reap(int options);
    void send(int signalNumber);

    pid_t m_pid = -1;
    std::optional<int> m_status;
    bool m_ownGroup = false;
    std::chrono::milliseconds m_stopGrace{0};
    std::string m_error;
};

} // namespace testsupport
