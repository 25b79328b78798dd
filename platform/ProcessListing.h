#pragma once

#include "platform/Export.h"
#include "platform/ProcessTable.h"

#include <sys/types.h>

#include <map>
#include <utility>
#include <vector>

namespace platform {

// One look at the running processes that many questions by account share. Taking it reads no file: a
// process's owner is the owner of its /proc folder. A process's files are read only when its owner is
// asked for, and once per look. The folder's owner is the process's effective uid (root for a process
// that may not be dumped), so a process whose real uid is not its folder's owner is not found by it.
class VT_API ProcessListing {
public:
    // Takes the look; false (and nothing listed) when /proc cannot be read.
    bool take();
    bool taken() const { return m_taken; }
    // The live processes of this look whose real uid is `uid`, in /proc order.
    const std::vector<ProcessEntry>& processesOf(uid_t uid);

private:
    bool m_taken = false;
    std::vector<std::pair<pid_t, uid_t>> m_owners;
    std::map<uid_t, std::vector<ProcessEntry>> m_read;
};

} // namespace platform
