#pragma once

#include "ChildProcess.h"
#include "TempFolder.h"

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

// A peer program (kamailio, baresip, sipp) as the peers' fixtures start it: a ChildProcess looked up in PATH,
// with its output in a log file and a process group of its own; stopped (SIGTERM, then SIGKILL after two
// seconds) by the destructor.
class PeerProcess {
public:
    bool Start(const std::vector<std::string>& argv, const std::string& logFile)
    {
        return child_.start({argv, {}, logFile, true, std::chrono::seconds(2)});
    }
    bool Running() { return child_.running(); }
    // Waits for the program to end by itself, at most `seconds`; returns its exit status or -1.
    int Wait(int seconds) { return child_.exitCodeWithin(std::chrono::seconds(seconds)); }
    void Stop() { child_.stop(); }
    pid_t Pid() const { return child_.pid(); }

private:
    ChildProcess child_;
};

// The peers' names for the whole-file helpers of TempFolder.h: reading tolerates a file that a peer has not
// written, writing fails the test on an I/O error.
inline std::string ReadFile(const std::string& path) { return vt_test::readFileIfAny(path); }
inline void WriteFile(const std::string& path, const std::string& text) { vt_test::writeFileBytes(path, text); }

} // namespace testsupport
