#pragma once

#include "channel/config/TolvaneProfileParams.h"
#include "monitor/service/IChannelProcess.h"

#include <string>

namespace monitor {

// One configured channel as the main window shows it: its section, its state flags, its Skype users and
// whether its programs run. The manager's channels are shared, so a window that holds one keeps it alive
// while the manager replaces its list.
//
// Threads: the section changes only on the window's thread (load, dialogs); the rest may be asked on any
// thread and answers a copy.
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
};

} // namespace monitor
