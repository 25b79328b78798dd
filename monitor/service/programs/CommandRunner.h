#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace monitor {

struct CommandResult {
    int exitCode = -1; // -1 when the program could not be started or a signal ended it
    std::string output; // what it wrote to stdout
};

// Runs a program with an argument vector (argv[0]: a path, or a name looked up in PATH; no shell), stdin
// from /dev/null, and waits for its end.
CommandResult runCommand(const std::vector<std::string>& argv);

// The same with `input` on the program's stdin, which then ends: the way to hand a program a secret without
// putting it on a command line that every local user can read in /proc.
CommandResult runCommandWithInput(const std::vector<std::string>& argv, std::string_view input);

} // namespace monitor
