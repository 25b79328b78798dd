#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A program started by a test, with extra environment variables over the test's own. The destructor kills
// and reaps it when the test has not, so no test leaves a process behind.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::pair<std::string, std::string>>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    bool running();
    void signal(int signalNumber);

    // The wait status once the process has ended within the deadline, else nothing.
    std::optional<int> waitForExit(std::chrono::milliseconds deadline);

private:
    bool reap(int options);

    pid_t m_pid = -1;
    std::optional<int> m_status;
};

} // namespace testsupport
