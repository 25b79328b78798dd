#pragma once

#include <string>
#include <vector>

// Runs a program to its end with the test's environment and collects what it printed.
struct ProgramResult {
    int exitCode = -1; // 128 + the signal when a signal ended it
    std::string out;
    std::string err;
};

ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args);
