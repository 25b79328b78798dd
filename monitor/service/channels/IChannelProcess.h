#pragma once

#include "skype/protocol/SkypeWindows.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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
// and stopping its Skype client and channel host program. Held by the channel, which hands it out only
// under its own lock (`LockedChannelProcess`), so no two of these operations of one channel overlap.
class IChannelProcess {
public:
    virtual ~IChannelProcess() = default;

    // Takes the channel's account and logs on to it; `created` says the account was just made.
    virtual bool logon(bool created) = 0;
    virtual void releaseLogon() = 0;
    // Starts what is missing (service); `startIndex` picks the processors. False when nothing could be
    // started or the channel may not start.
    virtual bool start(int startIndex, std::uint32_t confirmWaitMs) = 0;
    // The window's start for configuring the channel's Skype account: a pidfd of the channel's Skype client
    // (the caller closes it), -1 when there is none.
    virtual int startConfiguration() = 0;
    // The run loop's call: a start after a stop when the login timed out. Returns the wait factor taken
    // before the start.
    virtual int restartIfNeeded(int startIndex) = 0;
    // 7 when the Skype client is not running, 1 when only the channel host program is not, 0 otherwise or
    // for a channel that may not start.
    virtual int statusWaitFactor() = 0;
    // The channel was started and no Skype user logged in within "SkypeLoginTimeout".
    virtual bool loginTimedOut() = 0;
    virtual ChannelProcessStatus getProcessStatus() = 0;
    // Sets the channel's stop event and waits for its programs to end; by force when they do not.
    virtual void stopGracefully() = 0;
    // Ends the channel host program, and the Skype client unless `keepSkype`; returns what still runs.
    virtual ChannelProcessStatus forceStop(bool keepSkype) = 0;
    // The uid of the channel's account; (uid_t)-1 before a logon.
    virtual uid_t accountUid() const = 0;

    // The default user of the account's Skype settings becomes the channel's configured user; false when
    // there is none.
    virtual bool readSkypeUser() = 0;
    // The main window of the channel's Skype client, when it shows one.
    virtual std::optional<skype::SkypeWindow> findSkypeWindow() = 0;
    // The account's Skype folder (with a trailing '/'), where its clients publish their windows; empty
    // before a logon.
    virtual std::string skypeFolder() const = 0;
    // Places that window with its top-left corner at (left, top), shown, restored and active; false when it
    // is gone.
    virtual bool placeSkypeWindow(const skype::SkypeWindow& window, int left, int top) = 0;
    // Opens the channel's log file for the person at the screen; false when there is none.
    virtual bool openLog() = 0;
    // Window operations: makes (or reuses) the channel's account and logs on to it; asks, then stops the
    // channel and frees its account. `ownerWindow` owns the message boxes.
    virtual bool createAccount(void* ownerWindow, bool* userPassProblem) = 0;
    virtual bool deleteChannel(void* ownerWindow) = 0;
};

// Makes the processes of a channel of `owner`.
using ChannelProcessFactory = std::function<std::unique_ptr<IChannelProcess>(CTolvaneObj&, IChannelOwner&)>;

} // namespace monitor
