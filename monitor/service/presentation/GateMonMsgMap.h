#pragma once

#include "channel/state/GateMonMsg.h"

#include <deque>
#include <mutex>

namespace monitor {

// The main window's queue of state messages. A row shows its channel's last state, so a channel's message
// replaces one of that channel not popped yet, in its place (a state it leaves unchanged, 0, keeps the older
// one's): the queue holds one state message a channel however far the window falls behind. A channel's hello
// (no state at all, sent once a connection) only refreshes its row's account, and stays a message of its
// own; so do the messages of no channel (the checkers'), in arrival order.
// (Not a TLockedQueue, a plain FIFO: a push here replaces an entry in place.)
//
// Threads: every member from any thread; the lock is held for one push, one pop or the clear, never
// while a caller acts on a message.
class CGateMonMsgMap {
public:
    // True when the queue was empty before and the window does not come back by itself (`holdNotices`):
    // only then need the window be told, as it pops until empty.
    bool push(const GATEMONMSG& message);
    // Copies out and removes the oldest message; false when there is none.
    bool pop(GATEMONMSG& message);
    void clear();
    // The window comes back at its next tick by itself: no push tells it until `resumeNotices`.
    void holdNotices();
    // The window stops coming by itself: the next push into the empty queue tells it again. False, with the
    // notices still held, when a message came after the last pop: the window has to come back for it.
    bool resumeNotices();

private:
    std::mutex m_lock;
    std::deque<GATEMONMSG> m_messages;
    bool m_noticesHeld = false;
};

} // namespace monitor
