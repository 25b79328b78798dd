/*
 * Receives the engine's events for PBX calls, logs each one and hands it to the call bridge.
 * Events go through the owner link, under its lock, and are dropped when there is no owner or no
 * call sink. Before an event is forwarded, an established or held call gets its audio bridges
 * unmuted or muted, and an ended call is marked as ended by the remote side.
 */
#include "channel/pbx/PhoneCallListener.h"

#include "channel/audio/GateToSkypeSound.h"
#include "channel/pbx/IPbxCallSink.h"
#include "channel/pbx/IPbxListenerOwner.h"
#include "channel/audio/SkypeToGateSound.h"
#include "common/FileLogger.h"
#include "engine/api/DtmfEvents.h"

using MTObjects::THolder;

namespace {
// The engine's kind of a failure that the call's own re-INVITE brings (hold and resume).
constexpr int kReinviteFailure = 2;
} // namespace

// Either bridge may be missing on the call and is then skipped; 0 unmutes both, 1 mutes both.
void setBridgesMuted(ICall& call, int muted)
{
    if (CGateToSkypeSound* player = getPlayerBridge(&call))
        player->setMuteFlag(muted);
    if (CSkypeToGateSound* capture = getCaptureBridge(&call))
        capture->setMuteFlag(muted);
}

// Takes a pointer to a sink member, so each event handler names only its own sink method.
void CPhoneCallListener::forward(void (IPbxCallSink::*event)(const THolder<ICall>&), const THolder<ICall>& call)
{
    m_owner.with([&](IPbxListenerOwner& owner) {
        if (IPbxCallSink* sink = owner.callSink())
            (sink->*event)(call);
    });
}

void CPhoneCallListener::OnCalling(THolder<ICall> call)
{
    logger()->log(CFileLogger::info, "Calling PBX destination");
    forward(&IPbxCallSink::attachSoundBridges, call);
}

void CPhoneCallListener::OnRinging(THolder<ICall> call)
{
    logger()->log(CFileLogger::info, "Incoming call from PBX ringing");
    forward(&IPbxCallSink::onPbxCallRinging, call);
}

void CPhoneCallListener::OnEstablished(THolder<ICall> call)
{
    logger()->log(CFileLogger::info, "PBX call is now established");
    if (call)
        setBridgesMuted(*call, 0);
    forward(&IPbxCallSink::onPbxCallEstablished, call);
}

void CPhoneCallListener::OnHeld(THolder<ICall> call)
{
    logger()->log(CFileLogger::info, "PBX call is now held");
    if (call)
        setBridgesMuted(*call, 1);
    forward(&IPbxCallSink::onPbxCallHeld, call);
}

void CPhoneCallListener::OnEnded(THolder<ICall> call)
{
    logger()->log(CFileLogger::info, "PBX call has been ended by PBX");
    if (call) {
        const int state = call->GetState();
        // A state already ended from either side is kept; any other becomes remote-ended, so the
        // sink never receives a live state here.
        if (state != CallStateRemoteEnded && state != CallStateEnded)
            call->SetState(CallStateRemoteEnded);
    }
    forward(&IPbxCallSink::onPbxCallEnded, call);
}

void CPhoneCallListener::OnFailed(THolder<ICall> call, int kind, int sipCode, const char*)
{
    // A resume that the PBX left unanswered is not a connection problem.
    if (kind == kReinviteFailure && sipCode == 0 && call && call->GetState() == CallStateResuming)
        return;
    // Every other failure is only logged; none of them reaches the call sink.
    logger()->log(CFileLogger::error, "Channel encountered a PBX connection problem: SIP error code %d", sipCode);
}

void CPhoneCallListener::OnDTMF(THolder<ICall> call, int mode, int event, int)
{
    // Only tones found in the received audio go to Skype; digits sent as events or INFO requests do not.
    if (mode != dtmf::kModeInband)
        return;
    // The digit's name is made before the owner lock is taken.
    const std::string digit = DTMFEventName(event);
    m_owner.with([&](IPbxListenerOwner& owner) {
        if (IPbxCallSink* sink = owner.callSink())
            sink->sendDtmfToSkype(call, digit);
    });
}
