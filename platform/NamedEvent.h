#pragma once

#include "platform/Export.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace platform {

// The account that may own and set an event besides root, and its own group, whose members may set it too.
struct EventSetter {
    uid_t account = 0;
    gid_t group = 0;
};

// A manual-reset event that processes share by name: a small POSIX shared-memory segment
// ("/<ipcPrefix()><name>") whose first word is the flag; set and reset are atomic stores.
// A new event is not set. Anyone may open it for waiting; root sets it, and so does the event's setter
// account and group when it has one. Unlike a Windows event the segment outlives its processes, so whoever
// starts the waiters resets the event first.
// No descriptor stays open: the mapping alone is kept, so nothing is inherited by child programs.
class VT_API NamedEvent {
public:
    struct Opened {
        std::unique_ptr<NamedEvent> event; // null when nothing could be opened
        bool created = false;              // this call made the segment (it did not exist)
        int error = 0;                     // errno of the failure; for a wait-only event, why writing was refused
        bool replaced = false;             // another account's segment was in the way and was replaced
    };

    // Creates the event, or opens it when it exists, when this process may own it (root, or `setter`'s
    // account). An existing segment is taken only when root or the setter account owns it and nobody
    // else may write it; any other is removed and made anew. A process that may not own the event opens
    // it for waiting only (`canSignal()` false, `error` EACCES).
    static Opened createOrOpen(std::string_view name, std::optional<EventSetter> setter = std::nullopt);

    // Opens an existing event for waiting only; a segment that others than its rightful setters could
    // set is refused (EPERM).
    static Opened openForWaiting(std::string_view name, std::optional<EventSetter> setter = std::nullopt);

    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    // Both fail with errno EACCES on a wait-only event and change nothing.
    bool set();
    bool reset();

    bool isSet() const;
    bool canSignal() const { return writable_; }
    const std::string& name() const { return name_; }

    // Sleeps at most `limit` while the event is not set; returns early when it is set (or spuriously).
    void sleepWhileReset(std::chrono::milliseconds limit) const;

    // The shared flag word, for a wait on several events at once: 0 while reset.
    const std::uint32_t* flagWord() const { return word_; }

private:
    NamedEvent(std::string name, std::uint32_t* word, bool writable);

    std::string name_;
    std::uint32_t* word_; // first word of the mapped segment
    bool writable_;
};

} // namespace platform
