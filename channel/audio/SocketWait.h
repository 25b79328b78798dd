#pragma once

#include "platform/WakeupFd.h"

#include <stop_token>

// Waits until `fd` is readable (or has an error to report). False once `stop` is requested and `wakeup` raised,
// or when waiting fails. Should the wakeup descriptor be missing, the stop is still looked at twice a second.
bool waitReadableOrStop(int fd, const platform::WakeupFd& wakeup, const std::stop_token& stop);
