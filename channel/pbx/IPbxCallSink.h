#pragma once

#include "common/MTReferencedTypeBase.h"
#include "engine/api/ICall.h"

#include <string>

// The call bridge as the PBX side sees it: the engine's call events for PBX calls, handed on from the
// channel's call listener, and the end of every call when the channel stops. The listener logs and keeps
// the audio bridges' mute flags itself; everything about the Skype leg is the bridge's. Called on the
// engine's dialog thread (sendDtmfToSkype on its RTP receive thread; disconnectAll wherever the channel
// is stopped).
class IPbxCallSink {
public:
    virtual ~IPbxCallSink() = default;

    // Our INVITE got its first dialog-creating answer: the call's audio bridges belong on it now.
    virtual void attachSoundBridges(const MTObjects::THolder<ICall>& call) = 0;
    // A call from the PBX rings; it already has its audio bridges.
    virtual void onPbxCallRinging(const MTObjects::THolder<ICall>& call) = 0;
    virtual void onPbxCallEstablished(const MTObjects::THolder<ICall>& call) = 0;
    virtual void onPbxCallHeld(const MTObjects::THolder<ICall>& call) = 0;
    // The PBX ended the call; its state is already 8 or 9.
    virtual void onPbxCallEnded(const MTObjects::THolder<ICall>& call) = 0;
    // A digit found in the audio received from the PBX: "0" to "9", "*", "#", "A" to "D", or "X".
    virtual void sendDtmfToSkype(const MTObjects::THolder<ICall>& call, const std::string& digit) = 0;
    // Ends every Skype call and every PBX call.
    virtual void disconnectAll() = 0;
};
