#pragma once

// Whether a channel's named stop event has been set, without creating it set.

#include "common/SyncStop.h"
#include "platform/NamedEvent.h"

#include <string>

namespace statetest {

inline bool stopEventSet(const std::string& name)
{
    SyncStopHandle event;
    cmnGetSyncStop(0, name, event);
    return event && event->isSet();
}

} // namespace statetest
