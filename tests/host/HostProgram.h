#pragma once

// The channel host program the host's peer tests start, and how long they wait on it.

#include <chrono>
#include <string>

namespace hosttest {

inline const std::string kProgram = VT_BIN_DIR "/VelmarTolvane";
// Bounds a hang only: waited out when something is broken.
inline constexpr std::chrono::seconds kDeadline{60};

} // namespace hosttest
