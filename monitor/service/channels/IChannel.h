#pragma once

#include "channel/config/TolvaneProfileParams.h"
#include "monitor/service/channels/IChannelProcess.h"

#include <sys/types.h>

#include <optional>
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
    // Whether the channel host program and the Skype client run under the channel's account.
    virtual ChannelProcessStatus getProcessStatus() = 0;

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

    virtual bool logon(bool created) = 0;
    virtual void releaseLogon() = 0;
    // A pidfd of the channel's Skype client started for configuring its account (the caller closes it);
    // -1 when there is none.
    virtual int startConfiguration() = 0;
    virtual void stopGracefully() = 0;
    virtual ChannelProcessStatus forceStop(bool keepSkype) = 0;
    virtual bool readSkypeUser() = 0;
    // The main window of the channel's Skype client; none while another of the channel's process
    // operations runs (the window never waits for one).
    virtual std::optional<skype::SkypeWindow> findSkypeWindow() = 0;
    // The Skype folder of the channel's account (with a trailing '/'), and the account's uid; empty and
    // (uid_t)-1 before a logon.
    virtual std::string skypeFolder() const = 0;
    virtual uid_t accountUid() const = 0;
    // Places that window with its top-left corner at (left, top) on the screen, shown, restored and active;
    // false when it is gone, or while another process operation runs.
    virtual bool placeSkypeWindow(const skype::SkypeWindow& window, int left, int top) = 0;
    virtual bool openLog() = 0;
    // `ownerWindow` owns the message boxes.
    virtual bool createAccount(void* ownerWindow, bool* userPassProblem) = 0;
    virtual bool deleteChannel(void* ownerWindow) = 0;
};

} // namespace monitor
