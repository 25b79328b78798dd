#pragma once

#include <string>

namespace vt_test {

// Tests that run the monitor program, or count its copies, see only the processes of their own test program:
// the program counts its copies on the whole computer, and a window open elsewhere (another checkout's, an
// administrator's) must not change what a test sees.
//
// A program that uses this enters, before main, a PID namespace of its own with its own /proc in a private
// mount namespace (as root directly, otherwise inside a user namespace that maps only its own ids). The
// namespace's first process, a small program of its own (no copy of the test program), only reaps orphans, as
// init does, and ends with the tests' exit status; the tests run in its child, and every process they leave
// behind ends with the namespace. Where no namespace can be
// made the tests skip with the reason.

// Empty when this process sees only the processes of its own namespace; otherwise why not.
const std::string& processNamespaceProblem();

} // namespace vt_test

// In a test or its fixture's SetUp: skips unless the process sees only its own namespace's processes.
#define VT_SKIP_WITHOUT_PROCESS_NAMESPACE()                                                                        \
    do {                                                                                                           \
        if (!vt_test::processNamespaceProblem().empty())                                                           \
            GTEST_SKIP() << vt_test::processNamespaceProblem();                                                    \
    } while (false)
