#pragma once

#include <cstdint>

// The service states, controls and status record as the service wrapper reports them, with the numbers
// of the Windows service model the rest of the monitor speaks.
namespace monitor {

enum ServiceState : std::uint32_t {
    SERVICE_STOPPED = 1,
    SERVICE_START_PENDING = 2,
    SERVICE_STOP_PENDING = 3,
    SERVICE_RUNNING = 4,
    SERVICE_CONTINUE_PENDING = 5,
    SERVICE_PAUSE_PENDING = 6,
    SERVICE_PAUSED = 7,
};

inline constexpr std::uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr std::uint32_t SERVICE_ACCEPT_STOP = 1;
inline constexpr std::uint32_t SERVICE_CONTROL_STOP = 1;
inline constexpr std::uint32_t SERVICE_CONTROL_INTERROGATE = 4;

// The wait hint of every report but the stop request's.
inline constexpr std::uint32_t kServiceWaitHint = 3000;
inline constexpr std::uint32_t kServiceStopWaitHint = 5000;

struct SERVICE_STATUS {
    std::uint32_t serviceType = SERVICE_WIN32_OWN_PROCESS;
    std::uint32_t currentState = 0;
    std::uint32_t controlsAccepted = 0;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t serviceSpecificExitCode = 0;
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHint = 0;

    friend bool operator==(const SERVICE_STATUS&, const SERVICE_STATUS&) = default;
};

// Where a running service sends its status reports: the service manager that launched the process.
class IServiceReporter {
public:
    virtual ~IServiceReporter() = default;
    // False when the report could not be delivered.
    virtual bool report(const SERVICE_STATUS& status) = 0;
};

} // namespace monitor
