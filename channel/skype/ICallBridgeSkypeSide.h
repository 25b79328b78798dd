#pragma once

#include "channel/skype/SkypeAutomation.h"

#include <cstdint>
#include <string>

// What the call bridge needs of the Skype side: the client's automation object, the accepted user, and the
// channel's state reports.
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
