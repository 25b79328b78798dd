#pragma once

#include "platform/Export.h"

#include <sys/types.h>

#include <vector>

// Where and how eagerly a started process runs: the Linux form of a process's priority and processor
// affinity. Both need CAP_SYS_NICE for another account's process.
namespace platform {

// The processors a channel's processes are spread over: those of 0, 1 and 2 that this process may use, or
// else the first three it may use; only 0 when its affinity cannot be read.
VT_API std::vector<int> spreadProcessors();

// SCHED_IDLE for the process's main thread (the threads it starts afterwards inherit it).
VT_API bool setIdlePriority(pid_t pid);

// Binds every thread of the process to `cpu`, again over the threads that appear meanwhile; true when its
// main thread was bound.
VT_API bool bindProcessToCpu(pid_t pid, int cpu);

} // namespace platform
