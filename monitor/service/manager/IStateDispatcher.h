#pragma once

#include "channel/state/GateMonMsg.h"

namespace monitor {

// The channel manager's dispatcher of state messages, as the parts that only report to it see it: the
// channels' processes and the reachability checkers.
class IStateDispatcher {
public:
    virtual ~IStateDispatcher() = default;
    // Every state message goes through here, on the calling thread.
    virtual void onStateMessage(const GATEMONMSG& message) = 0;
};

} // namespace monitor
