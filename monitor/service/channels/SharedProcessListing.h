#pragma once

#include "platform/ProcessListing.h"

#include <sys/types.h>

#include <vector>

namespace monitor {

// One look at the processes shared by every channel's status check made on this thread while it is open:
// a pass of the service's run loop, or a burst of state records drawn by the window. Without one open,
// each check takes a look of its own. Either way only the asked account's processes have their files read.
//
// Threads: an object belongs to the thread that made it, and only that thread's checks use it.
class CSharedProcessListing {
public:
    CSharedProcessListing();
    ~CSharedProcessListing();
    CSharedProcessListing(const CSharedProcessListing&) = delete;
    CSharedProcessListing& operator=(const CSharedProcessListing&) = delete;

    // The live processes whose real uid is `uid`; false when /proc cannot be read.
    static bool processesOf(uid_t uid, std::vector<platform::ProcessEntry>& processes);
    // Processes were started or ended, or time passed: the next check on this thread takes a new look.
    static void renew();

private:
    CSharedProcessListing* m_outer;
    platform::ProcessListing m_listing;
};

} // namespace monitor
