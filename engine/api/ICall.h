#pragma once

#include "common/MTReferencedTypeBase.h"
#include "engine/api/CallInfo.h"

class IAudioTap;
class IAttachedData;
class ICallListener;
class ILine;
class ISoundCapture;
class ISoundPlayer;

// The values of ICall::GetState.
enum CallState : int {
    CallStateNew = 0,
    CallStateIncoming = 1,          // ringing
    CallStateOutgoing = 2,          // the PBX answered our INVITE with a dialog-creating response
    CallStateConnected = 3,
    CallStateRemoteHeld = 4,
    CallStateLocalHeld = 5,
    CallStateResuming = 6,          // our re-INVITE is out
    CallStateHolding = 7,           // our re-INVITE is out
    CallStateRemoteEnded = 8,       // BYE from the other side
    CallStateEnded = 9,
    CallStateTransferred = 10,
    CallStateNotFound = 11,         // 404, 410, 604
    CallStateBusy = 12,             // 486, 600
    CallStateTimeout = 13,          // 408
    CallStateForbidden = 14,        // 403, 603
    CallStateUnsupportedMedia = 15, // 415
    CallStateUnavailable = 16,      // 480
    CallStateNotAcceptable = 17,    // 416, 420, 421, 488, 501, 606
    CallStateCancelled = 18,        // 487, or a CANCEL from the other side
    CallStateFailed = 19,
    CallStateMediaFailed = 20,      // the RTP session could not be opened
};

// Something that follows a call while it lives (for example a recorder). Nothing in the gateway sets
// one; the call starts and stops it around its own life.
class ICallObserver : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual bool IsActive() = 0;
    virtual void Start(int mode) = 0;
    virtual void Stop() = 0;

protected:
    ~ICallObserver() override = default;
};

// One call, as the channel core sees it. The operations marked "posted" do their SIP work on the
// dialog thread: called from any other thread they post themselves there and return true at once,
// and the caller learns the outcome through the listener and GetState.
class ICall : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual void SetCaptureMuted(int muted) = 0;
    virtual void SetPlayerMuted(int muted) = 0;
    virtual bool IsCaptureMuted() = 0;
    virtual bool IsPlayerMuted() = 0;
    // Posted. A 200 once the local answer is ready (it may wait for it).
    virtual bool Answer() = 0;
    // Posted. sipCode is used only to refuse a ringing incoming call; otherwise BYE or CANCEL.
    virtual bool Hangup(int sipCode) = 0;
    // Posted. 302 to `target`, for a ringing incoming call only.
    virtual bool Redirect(const char* target) = 0;
    // Posted. From state 3 only.
    virtual bool Hold() = 0;
    // Posted. From state 5 only.
    virtual bool Unhold() = 0;
    // Posted.
    virtual bool SendRecordRequest(bool on) = 0;
    virtual void SetAudioTap(MTObjects::THolder<IAudioTap> tap) = 0;
    virtual void GetAudioTap(MTObjects::THolder<IAudioTap>* out) = 0;
    virtual bool IsCapable(int capability) = 0;
    // Posted. REFER to `target`.
    virtual bool Transfer(const char* target) = 0;
    // Posted. REFER with Replaces naming `other`.
    virtual bool TransferTo(MTObjects::THolder<ICall> other) = 0;
    // Posted. `modes` are dtmf::kMode* bits.
    virtual bool SendDTMF(int event, int ms, int modes) = 0;
    virtual int GetState() = 0;
    virtual void SetState(int state) = 0;
    virtual void GetCallInfo(CallInfo* out) = 0;
    virtual void GetLine(MTObjects::THolder<ILine>* out) = 0;
    virtual bool IsHangingUp() = 0;
    virtual void GetListener(MTObjects::THolder<ICallListener>* out) = 0;
    virtual void SetListener(MTObjects::THolder<ICallListener> listener) = 0;
    virtual int GetCaptureVolume() = 0;
    virtual int GetPlayerVolume() = 0;
    virtual void SetCaptureVolume(int volume) = 0;
    virtual void SetPlayerVolume(int volume) = 0;
    virtual void SetSoundPlayer(MTObjects::THolder<ISoundPlayer> player) = 0;
    virtual void GetSoundPlayer(MTObjects::THolder<ISoundPlayer>* out) = 0;
    virtual void SetSoundCapture(MTObjects::THolder<ISoundCapture> capture) = 0;
    virtual void GetSoundCapture(MTObjects::THolder<ISoundCapture>* out) = 0;
    virtual void SetCallObserver(ICallObserver* observer) = 0;
    // Posted. An INFO with the data as "application/component-call-info".
    virtual bool SendAttachedData(MTObjects::THolder<IAttachedData> data) = 0;
    virtual bool SendAttachedItem(const char* key, const char* value) = 0;
    // 0 off, 1 on, 2 on until the first digit arrives by INFO.
    virtual void SetInbandDTMFDetection(int mode) = 0;

protected:
    ~ICall() override = default;
};
