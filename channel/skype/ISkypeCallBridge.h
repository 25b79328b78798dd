#pragma once

#include "channel/skype/SkypeAutomation.h"

#include <string>

// The call bridge as the Skype side sees it: it takes the Skype call events outside configuration mode
// and keeps the bridged calls, whose PBX legs end when the client's attachment is lost.
class ISkypeCallBridge {
public:
    virtual ~ISkypeCallBridge() = default;

    virtual void dispatchCallStatus(const MTObjects::THolder<ISkypeCall>& call, long status) = 0;
    virtual void onDtmf(const MTObjects::THolder<ISkypeCall>& call, const std::string& digit) = 0;

    virtual bool hasCalls() = 0;
    // Ends every bridged call's PBX leg with `sipCode` and forgets the calls.
    virtual void endAllPbxCalls(int sipCode) = 0;
    // At attach: ends every call of the client that is not over and that no record bridges (left by a
    // channel process that ended without hanging up): the incoming calls it had taken and the outgoing
    // calls it had placed. A channel's client serves only the channel, so every outgoing call is its own.
    virtual void endUnbridgedCalls() = 0;
};
