#pragma once

#include <string>
#include <vector>

// Runs a program (a path, or a name looked up in PATH; no shell) to its end with the test's environment and
// stdin from /dev/null, and collects what it printed.
struct ProgramResult {
    int exitCode = -1; // 128 + the signal when a signal ended it; -1 when it could not start
    std::string out;
    std::string err;
};

ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args);
