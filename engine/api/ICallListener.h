#pragma once

#include "common/MTReferencedTypeBase.h"
#include "engine/api/EngineObjectCount.h"
#include "engine/api/ICall.h"

// Events of a call, implemented by the channel core. The engine calls it on the dialog thread,
// except for the levels and DTMF received in the media, which come on the media threads.
class ICallListener : public virtual MTObjects::MTReferencedTypeBase {
public:
    // First dialog-creating response to our INVITE.
    virtual void OnCalling(MTObjects::THolder<ICall> call) = 0;
    // A new incoming call, right after ILineListener::OnNewCall.
    virtual void OnRinging(MTObjects::THolder<ICall> call) = 0;
    // Connected, or resumed after hold.
    virtual void OnEstablished(MTObjects::THolder<ICall> call) = 0;
    virtual void OnLocalHold(MTObjects::THolder<ICall> call) = 0;
    virtual void OnHeld(MTObjects::THolder<ICall> call) = 0;
    virtual void OnEnded(MTObjects::THolder<ICall> call) = 0;
    // kind 0: call set-up failed (warning: the response's Warning text); kind 3: transfer failed.
    virtual void OnFailed(MTObjects::THolder<ICall> call, int kind, int sipCode, const char* warning) = 0;
    // Media timer thread: the level of each sent frame, when the line meters levels.
    virtual void OnSendLevel(MTObjects::THolder<ICall> call, int level) = 0;
    // RTP receive thread: the peak level received in one wake-up, when the line meters levels.
    virtual void OnReceiveLevel(MTObjects::THolder<ICall> call, int level) = 0;
    // mode is one dtmf::kMode* bit, event a DTMF event number.
    virtual void OnDTMF(MTObjects::THolder<ICall> call, int mode, int event, int durationMs) = 0;
    // The call's CallInfo changed; a listener that does not care need not override it.
    virtual void OnCallInfoChanged(MTObjects::THolder<ICall> call);

protected:
    ~ICallListener() override = default;

private:
    EngineObjectCount objectCount{EngineObjectKind::CallListener};
};
