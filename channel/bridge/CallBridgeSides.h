#pragma once

#include "channel/skype/SkypeAutomation.h"
#include "engine/api/ICall.h"

#include <cstdint>
#include <string>
#include <vector>

// What the call bridge needs of the channel around it: the Skype side that reports the channel's state,
// the PBX line that places calls, and (on the master channel) the list of idle slave channels.

class ICallBridgeSkypeSide {
public:
    virtual ~ICallBridgeSkypeSide() = default;
    // The client's automation object; empty while there is none.
    virtual MTObjects::THolder<ISkypeRoot> skypeRoot() = 0;
    // The Skype user the channel has accepted; false (and `user` empty) while none is.
    virtual bool acceptedUser(std::string* user) = 0;
    virtual bool isMaster() = 0;
    virtual void setState(std::uint32_t code, const char* text) = 0;
    virtual void refreshBalance() = 0;
};

class IPbxCallPlacer {
public:
    virtual ~IPbxCallPlacer() = default;
    // A PBX call from the Skype caller to `destination`; empty while the line is not registered or the call
    // cannot be made.
    virtual MTObjects::THolder<ICall> makeCall(const std::string& callerUser, const std::string& callerDisplayName,
                                               const std::string& destination) = 0;
};

class ISlaveChannels {
public:
    virtual ~ISlaveChannels() = default;
    // The idle slave channels' Skype names other than `own` (compared without case), in registration order.
    virtual std::vector<std::string> listExcept(const std::string& own) = 0;
    // The slave has just taken a call and no longer counts as idle.
    virtual void markBusy(const std::string& name) = 0;
};
