#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The built-in supervisor that stands in for systemd where systemd does not run. The service it launches
// holds a lock (an open-file-description lock on the run folder's lock file, passed to it as an inherited
// descriptor) for as long as it lives, and writes the status file at each report. A process holds the lock
// from the supervisor only: a copy started by hand finds none and never becomes a second service.
namespace monitor {

// The variable that names the inherited descriptor of the lock.
inline constexpr const char* kSupervisorLockFdVariable = "VELMAR_SERVICE_LOCK_FD";

// Launches `commandLine` detached (a new session, stdin, stdout and stderr on /dev/null, every other
// descriptor closed, only the VELMAR_ variables and a standard PATH in its environment), holding the lock,
// after writing START_PENDING with its pid to the status file. False when the service already holds the lock
// or the launch fails.
bool supervisorLaunch(const std::vector<std::string>& commandLine);

// The state of the launched service: 1 when nothing holds the lock (whatever the status file says), 0 when
// the status file cannot be read, else the state written there; STOPPED reads as STOP_PENDING while the lock
// is held, since the process has not ended yet.
std::int32_t supervisorQueryState();

// SIGTERM to the service, when the lock is held and the status file's pid is still the process it names
// (same start time). True when the signal was sent.
bool supervisorSendStop();

// In the service: true when this process was launched by the supervisor and holds its lock. The lock's
// descriptor is then kept from the programs this process starts, and the variable removed. Call on the main
// thread before any other thread starts.
bool takeOverSupervisorLock();

} // namespace monitor
