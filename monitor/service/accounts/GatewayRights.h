#pragma once

#include <vector>

namespace monitor {

// Raises capabilities (CAP_* values) from the process's permitted set into its effective set. False, with
// "Cannot update rights" and the system's text in the log, when one of them is not permitted or the raise fails.
// Capabilities belong to a thread: call it before the program starts threads, which inherit them.
bool enablePrivilege(const std::vector<int>& capabilities);

// The rights the gateway works with, each set logged as updated or not: set01 (CAP_KILL: end any channel's
// processes) always; in the service also set02 (CAP_DAC_READ_SEARCH), set03 (CAP_SYS_NICE) and set04
// (CAP_SETUID and CAP_SETGID: start channels as their accounts). Before any thread starts, as above.
void enableGatewayPrivileges(bool serviceMode);

} // namespace monitor
