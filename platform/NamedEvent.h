#pragma once

#include "platform/Export.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// A manual-reset event that processes share by name: a small POSIX shared-memory segment
// ("/<ipcPrefix()><name>") whose first word is the flag; set and reset are atomic stores.
// A new event is not set. Anyone may open it for waiting; only its owner and the group
// "VelmarTolvaneAccounts" (when that group exists) may set or reset it. Unlike a Windows event the
// segment outlives its processes, so whoever starts the waiters resets the event first.
// No descriptor stays open: the mapping alone is kept, so nothing is inherited by child programs.
class VT_API NamedEvent {
public:
    struct Opened {
        std::unique_ptr<NamedEvent> event; // null when nothing could be opened
        bool created = false;              // this call made the segment (it did not exist)
        int error = 0;                     // errno of the failure; for a wait-only event, why writing was refused
    };

    // Creates the event, or opens it when it exists. When it may not be opened for setting, it is
    // opened for waiting only (`canSignal()` false, `error` says why).
    static Opened createOrOpen(std::string_view name);

    // Opens an existing event for waiting only.
    static Opened openForWaiting(std::string_view name);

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
