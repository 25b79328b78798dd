#pragma once

#include "platform/WakeupFd.h"

#include <atomic>

// Waits until `fd` is readable (or has an error to report). False once `stop` is set and `wakeup` raised, or
// when waiting fails. Should the wakeup descriptor be missing, the stop flag is still looked at twice a second.
bool waitReadableOrStop(int fd, const platform::WakeupFd& wakeup, const std::atomic<bool>& stop);
