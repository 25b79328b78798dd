#pragma once

// Whether a thread sleeps without waking: what /proc says of it while it should wait for nothing but a
// set, a wake or its peer. A wait that looked at its flags in slices wakes again and again meanwhile.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

// "/proc/<pid>/task/<tid>"
std::string taskFolder(pid_t pid, pid_t tid);

// The ids of this process's threads that carry `name` (as set with pthread_setname_np).
std::vector<std::string> threadsNamed(const std::string& name);

// Waits until the thread sleeps in the system call `number`, then checks that it stays there for `span`
// without a single wake-up (its context switches do not move).
::testing::AssertionResult staysAsleepIn(const std::string& task, long number,
                                         std::chrono::milliseconds span = std::chrono::milliseconds(300));

} // namespace testsupport
