#pragma once

#include <string>

// Where the gateway service keeps its files.
namespace monitor {

inline constexpr const char* kServiceName = "VelmarTolvaneSvc";

// The gateway's data folder "_VelmarTolvane" in the common application data, without a trailing separator,
// and its "Logs" folder.
std::string gatewayDataFolder();
std::string gatewayLogsFolder();

// The service's log file "VelmarTolvaneService.log" in the Logs folder.
std::string serviceLogPath();

// The systemd unit "VelmarTolvaneSvc.service" in /etc/systemd/system (VELMAR_ETC in place of /etc).
std::string serviceUnitName();
std::string serviceUnitPath();

// The built-in supervisor's folder /run/velmar-tolvane (VELMAR_RUN_DIR), and in it the lock the running
// service holds and the status file it writes at each report.
std::string supervisorRunFolder();
std::string supervisorLockPath();
std::string supervisorStatusPath();

} // namespace monitor
