#pragma once

#include "platform/Export.h"
#include "platform/UniqueFd.h"

#include <sys/types.h>

#include <string_view>

// Handles on processes of an account: the Linux form of OpenProcess and TerminateProcess. A pidfd pins the
// process, so that a pid reused after the checks never reaches another program.
namespace platform {

// A pidfd (close-on-exec) on `pid` while it is a live process of real uid `uid` whose image is `name`
// (compared as `sameImageName` does); none otherwise. It becomes readable when the process ends.
VT_API UniqueFd openProcessOf(pid_t pid, uid_t uid, std::string_view name);

// Kills that process (SIGKILL) after the same checks and waits for its end, without a time limit; a child
// launched by `launchAsAccount` is reaped. False when it was not that process or the signal failed.
VT_API bool terminateProcessOf(pid_t pid, uid_t uid, std::string_view name);

} // namespace platform
