#pragma once

#include "platform/ManualResetEvent.h"

namespace monitor {

// The service's work, run on the service's worker thread: the channel manager's `serviceRun`. It returns
// when `stopEvent` was set and its orderly stop is done, or earlier when it cannot run (a self-stop).
class IServiceWork {
public:
    virtual ~IServiceWork() = default;
    virtual void serviceRun(platform::ManualResetEvent& stopEvent) = 0;
};

} // namespace monitor
