#pragma once

#include "TempFolder.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// Runs a program to its end (no shell); its output goes to `output` when given, else to /dev/null.
// Returns the exit status, or -1 when it could not run or was killed.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// A program that runs beside a test (a peer). Always stopped and reaped by the destructor.
class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess() { Stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Output (stdout and stderr) goes to `logFile`.
    bool Start(const std::vector<std::string>& argv, const std::string& logFile);
    bool Running();
    // Waits for the program to end by itself, at most `seconds`; returns its exit status or -1.
    int Wait(int seconds);
    // SIGTERM, then SIGKILL if it has not ended within two seconds.
    void Stop();
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// The peers' names for the whole-file helpers of TempFolder.h: reading tolerates a file that a peer has not
// written, writing fails the test on an I/O error.
inline std::string ReadFile(const std::string& path) { return vt_test::readFileIfAny(path); }
inline void WriteFile(const std::string& path, const std::string& text) { vt_test::writeFileBytes(path, text); }

} // namespace testsupport
