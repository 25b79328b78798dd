#pragma once

#include "monitor/service/IServiceWork.h"

namespace monitor {

// The service's work until the channel manager takes it over: it opens the service's log file, says that
// the service runs, waits for the stop event and says that it shuts down.
class CServiceLogWork final : public IServiceWork {
public:
    void serviceRun(platform::ManualResetEvent& stopEvent) override;
};

} // namespace monitor
