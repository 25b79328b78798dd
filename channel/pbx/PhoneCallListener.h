#pragma once

#include "channel/pbx/ListenerOwner.h"
#include "engine/api/ICallListener.h"

#include <string>

class IPbxCallSink;
class IPbxListenerOwner;

// The engine's call events for the channel's PBX calls: logged here, the audio bridges muted and unmuted
// with the call, and handed to the call bridge.
class CPhoneCallListener : public ICallListener {
public:
    bool IsObjectValid() const override { return true; }

    void setOwner(IPbxListenerOwner* owner) { m_owner.set(owner); }

    void OnCalling(MTObjects::THolder<ICall> call) override;
    void OnRinging(MTObjects::THolder<ICall> call) override;
    void OnEstablished(MTObjects::THolder<ICall> call) override;
    void OnLocalHold(MTObjects::THolder<ICall>) override {}
    void OnHeld(MTObjects::THolder<ICall> call) override;
    void OnEnded(MTObjects::THolder<ICall> call) override;
    void OnFailed(MTObjects::THolder<ICall> call, int kind, int sipCode, const char* warning) override;
    void OnSendLevel(MTObjects::THolder<ICall>, int) override {}
    void OnReceiveLevel(MTObjects::THolder<ICall>, int) override {}
    void OnDTMF(MTObjects::THolder<ICall> call, int mode, int event, int durationMs) override;

protected:
    ~CPhoneCallListener() override = default;

private:
    // Hands the event to the owner's call bridge, when there is one.
    void forward(void (IPbxCallSink::*event)(const MTObjects::THolder<ICall>&), const MTObjects::THolder<ICall>& call);

    ListenerOwner<IPbxListenerOwner> m_owner;
};

// Sets or clears the mute flags of the call's audio bridges (sound objects of other kinds are left alone).
void setBridgesMuted(ICall& call, int muted);
