#pragma once

#include "monitor/service/manager/IStateDispatcher.h"

#include <string>

namespace monitor {

class CSkypeComputerAccounts;
class IMessageBoxes;
class IRunLoopClock;

// What a channel's processes need of the channel manager that owns the channel; every state message about
// the channel goes through its dispatcher.
class IChannelOwner : public IStateDispatcher {
public:
    virtual ~IChannelOwner() = default;

    virtual bool serviceMode() const = 0;
    virtual bool skypeInstalled() const = 0;
    // The Skype client program; empty when none is installed.
    virtual std::string skypePath() const = 0;
    // "SkypeLoginTimeout" in seconds.
    virtual int loginTimeoutSeconds() const = 0;
    // Whether the channels' state can reach the manager (its listener runs): a login that cannot be
    // heard has not failed.
    virtual bool channelStateHeard() const { return true; }
    // The channels' accounts and the computer they live on.
    virtual CSkypeComputerAccounts& accounts() = 0;
    virtual std::string computerName() const = 0;
    // The user may manage the service: the window shows such a user its messages in boxes.
    virtual bool isAdministrator() const = 0;
    // Null where no one can answer (the service).
    virtual IMessageBoxes* messageBoxes() = 0;
    virtual IRunLoopClock& clock() = 0;
};

} // namespace monitor
