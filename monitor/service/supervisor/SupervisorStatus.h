#pragma once

#include "monitor/service/service/ServiceStatus.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// The built-in supervisor's status file: what the service reported last, and which process it is.
namespace monitor {

struct SupervisorStatus {
    std::uint32_t state = 0;
    pid_t pid = 0;
    std::uint64_t startTime = 0; // the process's start in clock ticks since boot: tells a reused pid apart
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHint = 0;

    friend bool operator==(const SupervisorStatus&, const SupervisorStatus&) = default;
};

std::string formatSupervisorStatus(const SupervisorStatus& status);
std::optional<SupervisorStatus> parseSupervisorStatus(std::string_view text);

// Writes the status file atomically; false when it cannot be written.
bool writeSupervisorStatus(const SupervisorStatus& status);
std::optional<SupervisorStatus> readSupervisorStatus();

// The start time of a process as /proc/PID/stat gives it; nothing when the process does not exist.
std::optional<std::uint64_t> processStartTime(pid_t pid);

// The status file writer of a service that the built-in supervisor launched.
class StatusFileReporter final : public IServiceReporter {
public:
    StatusFileReporter();
    bool report(const SERVICE_STATUS& status) override;

private:
    pid_t pid_;
    std::uint64_t startTime_;
};

} // namespace monitor
