/*
 * Gets the named stop events. Both public calls go through getStop, which asks
 * platform::NamedEvent::createOrOpen, logs a replaced segment and turns the outcome into 0, 183 or
 * an errno. The channel variant names the event by the lowered account name and takes the
 * account's uid and gid from the passwd database as the setter.
 */
#include "common/SyncStop.h"

#include "common/FileLogger.h"

#include <pwd.h>

#include <optional>
#include <vector>

std::string cmnChannelEventName(std::string_view accountName)
{
    std::string name(accountName);
    for (char& c : name) {
        // Only ASCII capitals change, so "Sales.Bot" becomes "sales.bot" and UTF-8 bytes pass as
        // they are.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

namespace {

std::optional<platform::EventSetter> accountSetter(std::string_view accountName)
{
    const std::string name(accountName);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwnam_r answers ERANGE while the buffer is too small, so it grows 16384, 32768 and so on
    // until the entry fits.
    while (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    // A missing account or any error other than ERANGE leaves found null: no setter, so the event
    // stays root's alone.
    if (found == nullptr)
        return std::nullopt;
    return platform::EventSetter{found->pw_uid, found->pw_gid};
}

int getStop(std::string_view name, const std::optional<platform::EventSetter>& setter, SyncStopHandle& event)
{
    event.reset();
    auto opened = platform::NamedEvent::createOrOpen(name, setter);
    if (opened.replaced) {
        const std::string text(name);
        logger()->log(CFileLogger::warning, "Stop event %s belonged to an account that may not set it: replaced",
                      text.c_str());
    }
    event = std::move(opened.event);
    if (event && opened.error == 0)
        return opened.created ? kSyncStopCreated : kSyncStopAlreadyExists;
    return opened.error;
}

} // namespace

int cmnGetSyncStop(int /*ignored*/, std::string_view name, SyncStopHandle& event)
{
    return getStop(name, std::nullopt, event);
}

int cmnGetChannelSyncStop(std::string_view accountName, SyncStopHandle& event)
{
    return getStop(cmnChannelEventName(accountName), accountSetter(accountName), event);
}
