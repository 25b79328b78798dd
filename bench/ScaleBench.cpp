/*
 * Shared entry point and process set-up for the scale benchmarks. RunScaleBenchmark moves the
 * benchmark's own flags into the options before GoogleTest sees the command line, then runs the
 * tests. StartIdleProcesses forks sleeping children that play a server's other processes.
 */
#include "ScaleBench.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bench {

int RunScaleBenchmark(int argc, char** argv, ScaleOptions& options, int fewestChannels, const char* title)
{
    // argv[0] stays first so GoogleTest still sees the program name; arguments not recognised here
    // follow in their order.
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        // For example, --channels=5 with fewestChannels 10 gives 10, and --channels=150 gives 99;
        // a non-number reads as 0 and so becomes fewestChannels.
        if (std::strcmp(argv[i], "--quick") == 0)
            options.quick = true;
        else if (std::strncmp(argv[i], "--channels=", 11) == 0)
            options.channels = std::clamp(std::atoi(argv[i] + 11), fewestChannels, 99);
        else if (std::strncmp(argv[i], "--others=", 9) == 0)
            options.others = std::max(std::atoi(argv[i] + 9), 0);
        else
            rest.push_back(argv[i]);
    }
    // Line buffering makes each printed line appear at once, even when output goes to a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int restCount = static_cast<int>(rest.size());
    ::testing::InitGoogleTest(&restCount, rest.data());
    std::printf("%s\n", title);
    return RUN_ALL_TESTS();
}

std::vector<std::unique_ptr<ForkedChild>> StartIdleProcesses(int count)
{
    const auto account = ForkedChild::unprivilegedAccount();
    std::vector<std::unique_ptr<ForkedChild>> processes;
    for (int i = 0; i < count; ++i)
        processes.push_back(std::make_unique<ForkedChild>(
            [](const ForkedChild::Output&) {
                // pause returns only after a caught signal, so the loop keeps the child asleep and
                // the return below is never reached.
                for (;;)
                    pause();
                return 0;
            },
            account));
    return processes;
}

} // namespace bench
