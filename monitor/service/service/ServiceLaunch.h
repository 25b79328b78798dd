#pragma once

#include "monitor/service/service/ServiceStatus.h"

#include <memory>

namespace monitor {

// The reporter of a process that a service manager launched as the gateway service: systemd (its
// notification socket, this process its main process) or the built-in supervisor (its lock held). Nothing
// for a process started any other way. Call on the main thread before any other thread starts: it removes
// the launch variables so the programs the service starts do not inherit them.
std::unique_ptr<IServiceReporter> reporterOfServiceLaunch();

} // namespace monitor
