#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The service manager as the wrapper talks to it: which one runs the service, and the systemctl calls.
namespace monitor {

enum class ServiceManagerKind { Systemd, Builtin };

// VELMAR_SERVICE_MANAGER ("systemd" or "builtin") when set; otherwise systemd when it runs as the init
// system (/run/systemd/system exists), else the built-in supervisor.
ServiceManagerKind serviceManagerKind();

// VELMAR_SYSTEMCTL when set, else "systemctl" from PATH.
std::string systemctlProgram();

// Runs systemctl with these arguments; true when it exited with 0.
bool runSystemctl(const std::vector<std::string>& arguments);

// The service state (Windows numbers) that `systemctl show -p LoadState,ActiveState` printed: -1 for a
// unit that is not found, 2 activating, 3 deactivating, 4 active or reloading, 1 inactive or failed, 0 for
// anything else (the query failed).
std::int32_t stateFromSystemctlShow(std::string_view output);

// Asks systemctl for the unit's state, as above; 0 when systemctl fails.
std::int32_t querySystemdState(const std::string& unitName);

} // namespace monitor
