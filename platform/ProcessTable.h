#pragma once

#include "platform/Export.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

// The running processes as /proc shows them: the Linux form of a process enumeration by account and image
// name (ProcessListing lists them). A process is known by its real uid and the base name of its argv[0];
// zombies have ended and are left out.
namespace platform {

struct ProcessEntry {
    pid_t pid = 0;
    uid_t realUid = static_cast<uid_t>(-1);
    std::string imageName; // base name of argv[0]
};

// One process, when it runs and is not a zombie.
VT_API std::optional<ProcessEntry> readProcess(pid_t pid);

// Image names compare without regard to case, and a trailing ".exe" on either side is ignored.
VT_API bool sameImageName(std::string_view image, std::string_view name);

// Field `field` of a /proc/PID/stat text, numbered as proc(5) numbers them (3 is the state letter, 4 the
// parent, 22 the start time); empty when the text has no such field. The command name before them may hold
// blanks and parentheses, so the fields are counted after its last ')'.
VT_API std::string_view procStatField(std::string_view stat, int field);
// The field is a view into the text: a temporary text would leave it dangling.
std::string_view procStatField(std::string&& stat, int field) = delete;

} // namespace platform
