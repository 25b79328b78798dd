#pragma once

#include "engine/media/RTPCallImpl.h"
#include "engine/media/SrtpCryptoAttribute.h"
#include "engine/api/EngineObjectCount.h"
#include "engine/api/ICall.h"
#include "engine/sip/ISIPCall.h"
#include "engine/sip/ISIPLine.h"
#include "engine/api/LineParams.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

// One call: its invite session towards the PBX (the SIP face) and its RTP session (the media face), seen
// by the channel core as an ICall. The SIP state is touched on the dialog thread only; the operations
// that change it post themselves there when called from another thread.
class CallImpl : public ICall, public ISIPCall, public RTPCallImpl {
public:
    CallImpl(MTObjects::THolder<ISIPLine> line, MTObjects::THolder<ICallListener> listener);
    bool IsObjectValid() const override { return true; }

    // ICall
    void SetCaptureMuted(int muted) override;
    void SetPlayerMuted(int muted) override;
    bool IsCaptureMuted() override;
    bool IsPlayerMuted() override;
    bool Answer() override;
    bool Hangup(int sipCode) override;
    bool Redirect(const char* target) override;
    bool Hold() override;
    bool Unhold() override;
    bool SendRecordRequest(bool on) override;
    void SetAudioTap(MTObjects::THolder<IAudioTap> tap) override { RTPCallImpl::SetAudioTap(tap); }
    void GetAudioTap(MTObjects::THolder<IAudioTap>* out) override { *out = RTPCallImpl::GetAudioTap(); }
    bool IsCapable(int) override { return false; }
    bool Transfer(const char* target) override;
    bool TransferTo(MTObjects::THolder<ICall> other) override;
    bool SendDTMF(int event, int ms, int modes) override;
    int GetState() override { return state_.load(); }
    void SetState(int state) override { state_.store(state); }
    void GetCallInfo(CallInfo* out) override;
    void GetLine(MTObjects::THolder<ILine>* out) override;
    bool IsHangingUp() override { return hangingUp_.load(); }
    void GetListener(MTObjects::THolder<ICallListener>* out) override { *out = RTPCallImpl::GetListener(); }
    void SetListener(MTObjects::THolder<ICallListener> listener) override { RTPCallImpl::SetListener(listener); }
    int GetCaptureVolume() override;
    int GetPlayerVolume() override;
    void SetCaptureVolume(int volume) override;
    void SetPlayerVolume(int volume) override;
    void SetSoundPlayer(MTObjects::THolder<ISoundPlayer> player) override { RTPCallImpl::SetSoundPlayer(player); }
    void GetSoundPlayer(MTObjects::THolder<ISoundPlayer>* out) override { *out = RTPCallImpl::GetSoundPlayer(); }
    void SetSoundCapture(MTObjects::THolder<ISoundCapture> capture) override { RTPCallImpl::SetSoundCapture(capture); }
    void GetSoundCapture(MTObjects::THolder<ISoundCapture>* out) override { *out = RTPCallImpl::GetSoundCapture(); }
    void SetCallObserver(ICallObserver* observer) override;
    bool SendAttachedData(MTObjects::THolder<IAttachedData> data) override;
    bool SendAttachedItem(const char* key, const char* value) override;
    void SetInbandDTMFDetection(int mode) override { SetInbandDtmfDetection(mode); }

    // IRTPCall
    bool SendDTMFThunk(int event, int ms, int modes) override { return QueueDtmfRequest(event, ms, modes); }
    // Nothing is sent while the remote side's SDP says the medium is inactive.
    void StartSending() override
    {
        if (!mediaInactive_.load())
            RTPCallImpl::StartSending();
    }

    // ISIPCall
    void GetCall(MTObjects::THolder<ICall>* out) override { *out = MTObjects::THolder<ICall>(this); }
    void GetRTPCall(MTObjects::THolder<IRTPCall>* out) override { *out = MTObjects::THolder<IRTPCall>(this); }
    bool Invite(const char* to) override;
    bool InviteReplacing(const char* to, const char* replaces) override;
    bool ReferWithReplaces(MTObjects::THolder<ICall> other) override;
    bool Refer(const char* target) override;
    std::shared_ptr<UserProfile> GetUserProfile() override { return profile_; }
    InviteSessionState& Session() override { return session_; }
    std::string BuildLocalSdp(bool newOffer) override;
    bool ProcessRemoteSdp(const SdpSession& remote, bool isOffer) override;
    void SendReoffer() override;
    void SetCallInfo(CallInfo info) override;
    void CompletePendingAnswer() override;
    bool QueuePendingRequest(const std::string& contentType, const std::string& body) override;
    bool RunPendingRequests() override;
    void OnInfo(const std::string& subtype, const std::string& body) override;
    void SessionEnded() override;
    std::string ContactHeader() override;

protected:
    ~CallImpl() override;
    void GetMediaLineParams(MediaLineParams* params) override;

private:
    // The line's parameters (the defaults without a line).
    const LineParams& Params();
    bool SendInvite(const std::string& to, const std::string& replaces, bool setContactUser);
    // Sends the front body of the queue; false when there is no session to send it on.
    bool SendFrontRequest();
    bool HasPendingRequest();
    bool SessionEstablished() const;
    void Notify(void (ICallListener::*event)(MTObjects::THolder<ICall>));
    // The SRTP side of an accepted medium: transformers from the remote key, our key in the answer.
    void TakeRemoteKeys(const std::string& protocol, const std::optional<SrtpCryptoAttribute>& remote, bool isOffer,
                        SdpMedia& answer);

    MTObjects::THolder<ISIPLine> line_;
    std::atomic<int> state_ {CallStateNew};
    CallInfo callInfo_;
    bool callInfoSet_ = false;
    std::shared_ptr<UserProfile> profile_;
    // Dialog thread only.
    InviteSessionState session_;
    SdpSession localOffer_;
    SdpSession localAnswer_;
    SdpSession remoteSdp_;
    std::uint32_t sessionId_;
    std::uint32_t sessionVersion_;
    bool answerPending_ = false;
    bool answerReady_ = false;
    std::atomic<bool> hangingUp_ {false};
    std::atomic<bool> mediaInactive_ {false}; // the last remote SDP said "inactive"
    std::mutex requestLock_;
    std::deque<std::pair<std::string, std::string>> pendingRequests_; // content type, body
    std::mutex observerLock_;
    MTObjects::THolder<ICallObserver> observer_;
    EngineObjectCount objectCount_ {EngineObjectKind::Call};
};
