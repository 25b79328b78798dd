#pragma once

#include "channel/skype/SkypeAutomation.h"
#include "engine/api/ICall.h"

#include <string>

// One bridged call: a Skype call of the channel's user paired with a PBX call of its line. A record in the
// bridge's list is changed only under the list's lock; handlers work on copies, which share the two calls.
class CSkypeCall {
public:
    // The Skype call is on hold because the PBX put the PBX call on hold.
    static constexpr int kHeldForPbx = 3;

    int state = 0;
    // 1 when the channel placed the Skype call for a PBX call, 0 for an inbound Skype call.
    int outgoing = 1;
    MTObjects::THolder<ICall> pbxCall;
    // A PBX call's caller display name and the Skype name it called; an inbound Skype call's caller.
    std::string from;
    std::string to;
    MTObjects::THolder<ISkypeRoot> root;
    MTObjects::THolder<ISkypeCall> skypeCall;
    // The Skype call's id, read once when the call is stored so that searches never ask the client.
    long skypeId = -1;

    // An inbound Skype call and the PBX call placed for it.
    void attach(MTObjects::THolder<ISkypeRoot> skypeRoot, MTObjects::THolder<ICall> pbx,
                MTObjects::THolder<ISkypeCall> skype);
    // Starts the Skype call to the name the PBX call dialled; false (logged) when the client cannot.
    bool placeSkypeCall(MTObjects::THolder<ISkypeRoot> skypeRoot, MTObjects::THolder<ICall> pbx);
    // Tells the Skype call where to deliver its audio and where to take the PBX's from: the PBX call's
    // audio bridges.
    void provideAudioPorts() const;

    // The other party as the state reports name it.
    const std::string& peer() const { return outgoing ? to : from; }
};
