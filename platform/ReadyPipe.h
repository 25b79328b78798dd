#pragma once

#include "platform/Export.h"

// The stand-in for Windows' WaitForInputIdle: the program that starts a channel's processes passes them the
// write end of a pipe, whose descriptor number is in VELMAR_READY_FD, and waits for one byte or the pipe's
// close. A program without the variable has no one waiting and does nothing.
namespace platform {

inline constexpr const char* kReadyFdVariable = "VELMAR_READY_FD";

// Writes the byte and closes the pipe, the first time only: the descriptor number may be reused afterwards.
VT_API void signalStartedUp();

} // namespace platform
