#pragma once

#include <string>

namespace monitor {

// The full path of this process's program, as long as it is; empty when the system cannot say.
std::string ownProgramPath();

// The program a command names: `name` itself when it names a folder, else the first executable of that
// name in PATH; empty when there is none.
std::string programPath(const std::string& name);

} // namespace monitor
