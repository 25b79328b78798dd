#pragma once

// What the benchmarks of the gateway at its largest share: their options, their main and the other
// processes of the computer.

#include "support/ForkedChild.h"

#include <memory>
#include <vector>

namespace bench {

struct ScaleOptions {
    int channels = 99; // the most the account names allow
    int others = 200;  // other idle processes, as a server has
    bool quick = false;
};

// Takes --quick, --channels=N (from `fewestChannels` to 99) and --others=M into `options`, leaves the rest to
// GoogleTest, prints `title` and runs the program's tests.
int RunScaleBenchmark(int argc, char** argv, ScaleOptions& options, int fewestChannels, const char* title);

// `count` processes of an account without privileges that only sleep. Start them before any other thread:
// a fork copies only the forking thread.
std::vector<std::unique_ptr<ForkedChild>> StartIdleProcesses(int count);

} // namespace bench
