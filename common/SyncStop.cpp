#include "common/SyncStop.h"

std::string cmnChannelEventName(std::string_view accountName)
{
    std::string name(accountName);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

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
