#pragma once

// How much memory a process holds, for the tests that a flood leaves no trace in it.

#include <sys/types.h>

namespace testsupport {

// Resident memory of a process in kB; 0 when it cannot be read.
long residentKb(pid_t pid);

// The address sanitizer holds freed memory back on purpose: there resident memory tells nothing of a leak.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kResidentMemoryTellsLeaks = false;
#else
inline constexpr bool kResidentMemoryTellsLeaks = true;
#endif

} // namespace testsupport
