#pragma once

#include <functional>
#include <memory>
#include <sys/types.h>

namespace monitor {

class CTolvaneObj;
class IChannelOwner;

// Whether a channel's programs run under its account.
struct ChannelProcessStatus {
    bool hostRunning = false;
    bool skypeRunning = false;
};

// The processes of one channel under its own account: the logon to the account, and starting, watching
// and stopping its Skype client and channel host program. Held by the channel; the channel calls it only
// under its own lock, so no two of these operations of one channel overlap.
class IChannelProcess {
public:
    virtual ~IChannelProcess() = default;

    // Takes the channel's account and logs on to it; `created` says the account was just made.
    virtual bool logon(bool created) = 0;
    virtual void releaseLogon() = 0;
    // Starts what is missing (service). Returns the wait factor taken before the start: 7 when the Skype
    // client was not running, 1 when only the channel host program was not, 0 otherwise.
    virtual int restartIfNeeded(int startIndex) = 0;
    virtual ChannelProcessStatus getProcessStatus() = 0;
    // Sets the channel's stop event and waits for its programs to end; by force when they do not.
    virtual void stopGracefully() = 0;
    // Ends the channel host program, and the Skype client unless `keepSkype`; returns what still runs.
    virtual ChannelProcessStatus forceStop(bool keepSkype) = 0;
    // The uid of the channel's account; (uid_t)-1 before a logon.
    virtual uid_t accountUid() const = 0;
};

// Makes the processes of a channel of `owner`.
using ChannelProcessFactory = std::function<std::unique_ptr<IChannelProcess>(CTolvaneObj&, IChannelOwner&)>;

} // namespace monitor
