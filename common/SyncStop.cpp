#include "common/SyncStop.h"

int cmnGetSyncStop(int /*ignored*/, std::string_view name, SyncStopHandle& event)
{
    event.reset();
    auto opened = platform::NamedEvent::createOrOpen(name);
    event = std::move(opened.event);
    if (event && opened.error == 0) {
        return opened.created ? kSyncStopCreated : kSyncStopAlreadyExists;
    }
    return opened.error;
}
