#pragma once

#include "channel/state/GateMonMsg.h"
#include "channel/state/SkypeAccInfo.h"

namespace monitor {

// Where the channel manager's dispatcher hands on what it learnt from a state message. Both are called
// on whichever thread dispatches the message, so each guards its own state.

// The master notifier's list of Skype users free to take a transferred call.
class ISlaveListSink {
public:
    virtual ~ISlaveListSink() = default;
    virtual void update(const SKYPEACCINFO& record) = 0;
};

// The main window's queue of state messages to show (the window form only).
class IStateMessageSink {
public:
    virtual ~IStateMessageSink() = default;
    virtual void queueStateMessage(const GATEMONMSG& message) = 0;
};

} // namespace monitor
