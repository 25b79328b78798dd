#pragma once

#include <string>
#include <vector>

namespace monitor {

struct CommandResult {
    int exitCode = -1; // -1 when the program could not be started or a signal ended it
    std::string output; // what it wrote to stdout
};

// Runs a program with an argument vector (argv[0]: a path, or a name looked up in PATH; no shell), stdin
// from /dev/null, and waits for its end.
CommandResult runCommand(const std::vector<std::string>& argv);

} // namespace monitor
