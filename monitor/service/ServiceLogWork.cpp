/*
 * Makes the gateway logs folder, opens the service log and logs the start, then blocks until the
 * stop event is signalled and logs the shutdown.
 */
#include "monitor/service/ServiceLogWork.h"

#include "common/FileLogger.h"
#include "monitor/service/ServicePaths.h"

#include <filesystem>
#include <system_error>

namespace monitor {

void CServiceLogWork::serviceRun(platform::ManualResetEvent& stopEvent)
{
    // The error_code overload keeps a failing create_directories from throwing, so createLogfile
    // is still tried.
    std::error_code error;
    std::filesystem::create_directories(gatewayLogsFolder(), error);
    logger()->createLogfile(serviceLogPath().c_str(), "all");
    logger()->log(CFileLogger::info, "Gateway service is now running");
    stopEvent.wait();
    logger()->log(CFileLogger::info, "Gateway service is shutting down");
}

} // namespace monitor
