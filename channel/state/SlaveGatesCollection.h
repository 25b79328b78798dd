#pragma once

#include "channel/state/ISlaveChannels.h"
#include "channel/state/SkypeAccInfo.h"
#include "common/CritLock.h"
#include "common/Export.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// The master channel's list of idle slave channels, by their Skype user names: each name at most once,
// compared without regard to case, in the order of registration. The monitor program's records keep it
// (SKYPEACCINFO, registered or not); the call bridge reads it and marks a slave busy once it took a call.
// The window's and the service's notifiers each send their own view every 200 ms, and for a moment after a
// change they disagree: the list follows every record, but the log names the slaves that came and went
// only once the list has held still for a second, so a change undone at once is not logged at all.
//
// Threads: every member from any thread (the master's readers, the Skype event threads, the engine's
// dialog thread).
class VT_API CSlaveGatesCollection : public ISlaveChannels {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds kSettleTime{1};

    explicit CSlaveGatesCollection(Clock clock = [] { return std::chrono::steady_clock::now(); });

    // A record's name follows the text rules of the record's field: a field without a zero byte is taken
    // as all its 40 bytes. A record without a name changes nothing.
    void update(const SKYPEACCINFO& record);

    std::vector<std::string> listExcept(const std::string& own) override;
    // The same as an update that says the name is not registered.
    void markBusy(const std::string& name) override;

    // The names joined by ",", as last logged.
    std::string joined() const;

private:
    void apply(const std::string& name, bool registered);
    // Logs how the list differs from the one logged last, once it has held still for the settle time.
    void logSettled();

    Clock m_clock;
    mutable CCriticalSection m_lock;
    std::string m_joined;
    std::vector<std::string> m_names;
    std::vector<std::string> m_logged;
    bool m_unlogged = false;
    std::chrono::steady_clock::time_point m_changedAt{};
};
