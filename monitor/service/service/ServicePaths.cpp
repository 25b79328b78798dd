/*
 * Builds the service's file locations by appending fixed names to platform folders, without
 * trailing separators. Every call concatenates afresh, so each path follows whatever the platform
 * folder functions return at that moment.
 */
#include "monitor/service/service/ServicePaths.h"

#include "platform/KnownFolders.h"

namespace monitor {

std::string gatewayDataFolder()
{
    return platform::commonAppDataFolder() + "/_VelmarTolvane";
}

std::string gatewayLogsFolder()
{
    return gatewayDataFolder() + "/Logs";
}

std::string serviceLogPath()
{
    return gatewayLogsFolder() + "/VelmarTolvaneService.log";
}

std::string serviceUnitName()
{
    return std::string(kServiceName) + ".service";
}

std::string serviceUnitPath()
{
    // With a settings folder of /etc this gives /etc/systemd/system/ followed by the unit name.
    return platform::machineSettingsFolder() + "/systemd/system/" + serviceUnitName();
}

std::string supervisorRunFolder()
{
    return platform::serviceRunFolder();
}

std::string supervisorLockPath()
{
    return supervisorRunFolder() + "/" + kServiceName + ".lock";
}

std::string supervisorStatusPath()
{
    return supervisorRunFolder() + "/" + kServiceName + ".status";
}

} // namespace monitor
