#pragma once

#include "channel/state/GateMonMsg.h"

#include <deque>
#include <mutex>

namespace monitor {

// The main window's queue of state messages, in arrival order. The manager's threads push, the window's
// thread pops one message for each push it was told of.
//
// Threads: every member from any thread; the lock is held for one push, one pop or the clear, never
// while a caller acts on a message.
class CGateMonMsgMap {
public:
    void push(const GATEMONMSG& message);
    // Copies out and removes the oldest message; false when there is none.
    bool pop(GATEMONMSG& message);
    void clear();

private:
    std::mutex m_lock;
    std::deque<GATEMONMSG> m_messages;
};

} // namespace monitor
