#pragma once

#include "monitor/service/service/ServiceStatus.h"

#include <string>

namespace monitor {

// Reports the service's state to systemd over its notification socket (NOTIFY_SOCKET): "READY=1" once
// RUNNING is reported, "STOPPING=1" with STOP_PENDING, and a "STATUS=" line with every report.
class NotifySocketReporter final : public IServiceReporter {
public:
    // `socketName` as NOTIFY_SOCKET gives it: a path, or "@" and an abstract name.
    explicit NotifySocketReporter(std::string socketName);
    bool report(const SERVICE_STATUS& status) override;

    // The datagram sent for one report.
    static std::string message(const SERVICE_STATUS& status);

private:
    std::string socketName_;
};

} // namespace monitor
