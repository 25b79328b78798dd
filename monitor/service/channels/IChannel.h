#pragma once

#include "channel/config/TolvaneProfileParams.h"
#include "monitor/service/channels/LockedChannelProcess.h"

#include <sys/types.h>

#include <string>

namespace monitor {

// One configured channel as the main window shows it: its section, its state flags, its Skype users and
// whether its programs run. The manager's channels are shared, so a window that holds one keeps it alive
// while the manager replaces its list.
//
// Threads: the section changes only on the window's thread, or beside it while the window waits (load,
// dialogs); the rest may be asked on any thread and answers a copy.
class IChannel {
public:
    virtual ~IChannel() = default;

    // "Account", "AuthUser", "LocalPort" and the other keys of the channel's section.
    virtual const CTolvaneProfileParams& profile() const = 0;
    virtual bool disabled() const = 0;
    virtual bool logonFailed() const = 0;
    virtual bool hasAccount(int number) const = 0;
    // The Skype user of the configuration, and the one the channel reports logged in now (empty while none).
    virtual std::string configuredSkypeUser() const = 0;
    virtual std::string currentSkypeUser() const = 0;
    // The channel's processes (whether its programs run, starting and stopping them, its Skype client's
    // window and folder, its log), under the channel's process lock. `tryProcess` is empty while another
    // operation holds them: the window asks that way where it must not wait for a start or a stop.
    // The logon and the account's creation go through the channel, which keeps the account's uid.
    virtual LockedChannelProcess process() = 0;
    virtual LockedChannelProcess tryProcess() = 0;

    // The window's commands and dialogs (window thread). A working copy is a channel of the same manager
    // (`IChannelManager::newChannel`) that is not in its list.
    // The section's values, for a dialog editing a working copy.
    virtual CTolvaneProfileParams& editProfile() = 0;
    // The six keys, the three state flags and both Skype users of `other`.
    virtual void copyFrom(const IChannel& other) = 0;
    // The same parameters ("LocalPort", "Account", "AuthPass"; "AuthUser", "AuthID", "FromPrefix" without
    // regard to case) and the same logon-failed flag.
    virtual bool sameSettings(const IChannel& other) const = 0;
    // Not yet part of the configuration (a new channel).
    virtual bool notLoaded() const = 0;
    virtual void setDisabled(bool value) = 0;
    virtual void setLogonFailed(bool value) = 0;
    // Not disabled, and in the service a configured Skype user is known.
    virtual bool isUsable(bool serviceMode) const = 0;
    // A Skype client is installed and the channel is not disabled.
    virtual bool canStart(bool skypeInstalled) const = 0;

    // A failed logon leaves the channel disabled.
    virtual bool logon(bool created) = 0;
    virtual void releaseLogon() = 0;
    // The account's uid, kept from the last logon so that it is known without waiting for a process
    // operation in flight; (uid_t)-1 before one.
    virtual uid_t accountUid() const = 0;
    // Makes (or reuses) the channel's account and logs on to it; `ownerWindow` owns the message boxes.
    virtual bool createAccount(void* ownerWindow, bool* userPassProblem) = 0;
};

} // namespace monitor
