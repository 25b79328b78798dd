#include "monitor/service/service/ServiceLaunch.h"

#include "monitor/service/service/NotifySocketReporter.h"
#include "monitor/service/supervisor/Supervisor.h"
#include "monitor/service/supervisor/SupervisorStatus.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace monitor {

std::unique_ptr<IServiceReporter> reporterOfServiceLaunch()
{
    if (takeOverSupervisorLock())
        return std::make_unique<StatusFileReporter>();
    const char* notifySocket = std::getenv("NOTIFY_SOCKET");
    if (notifySocket == nullptr)
        return nullptr;
    const std::string socketName = notifySocket;
    unsetenv("NOTIFY_SOCKET");
    // systemd starts a unit's main process itself; a copy started from a shell has another parent.
    if (getppid() != 1)
        return nullptr;
    return std::make_unique<NotifySocketReporter>(socketName);
}

} // namespace monitor
