#pragma once

#include <string>

namespace monitor {

// The full path of this process's program, as long as it is; empty when the system cannot say.
std::string ownProgramPath();

} // namespace monitor
