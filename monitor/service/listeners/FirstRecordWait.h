#pragma once

#include "channel/state/GateMonMsg.h"
#include "platform/UniqueFd.h"

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <span>
#include <vector>

namespace monitor {

// Connections let in by the channel listener and not yet placed: each waits beside the others for the
// first record that names its channel, so a connection that is slow or silent never holds back the
// accept of the next one (a channel waits only a moment for its listener to take its connection).
//
// Threads: the channel listener's accept thread alone.
class CFirstRecordWait {
public:
    using Clock = std::chrono::steady_clock;

    // A connection whose first record came whole.
    struct Placed {
        platform::UniqueFd socket;
        uid_t uid = 0;
        GATEMONMSG first{};
    };

    // At most this many wait at once; a new one beyond it pushes out the one waiting longest, so
    // connections that say nothing cannot fill the listener's descriptors.
    static constexpr std::size_t kMostWaiting = 256;

    explicit CFirstRecordWait(std::chrono::milliseconds patience) : m_patience(patience) {}

    void add(platform::UniqueFd socket, uid_t uid, Clock::time_point now);
    // Appends a poll entry per waiting connection, in their order.
    void watch(std::vector<pollfd>& entries) const;
    // Milliseconds until the next connection's time is up; -1 when none waits.
    int msToNextDeadline(Clock::time_point now) const;
    // Reads what `polled` (the entries `watch` appended, in order) found ready, and returns the connections
    // whose first record is now whole. Ended, failed and timed-out connections are closed.
    std::vector<Placed> serve(std::span<const pollfd> polled, Clock::time_point now);

private:
    struct Waiting {
        platform::UniqueFd socket;
        uid_t uid = 0;
        Clock::time_point deadline;
        GATEMONMSG record{};
        std::size_t got = 0;
    };
    // Reads what is there; false once the connection ended or failed.
    static bool readSome(Waiting& waiting);

    std::chrono::milliseconds m_patience;
    // In the order they came, so their deadlines too: the first is always the next one due.
    std::vector<Waiting> m_waiting;
};

} // namespace monitor
