#pragma once

#include "common/MTReferencedTypeBase.h"
#include "engine/media/IRTPCall.h"
#include "engine/api/CallInfo.h"
#include "engine/sip/ClientAuthMgr.h"
#include "engine/api/ICall.h"
#include "engine/sip/SdpSession.h"
#include "engine/sip/Sofia.h"
#include "engine/sip/UserProfile.h"

#include <cstdint>
#include <memory>
#include <string>

// Where one invite session of a call stands, as the dialog thread follows it. The user agent keeps the
// transactions; these flags are what the call's operations and the session handler decide by.
struct InviteSessionState {
    nua_handle_t* handle = nullptr;
    bool incoming = false;       // a server session: the INVITE came from the peer
    std::uint32_t dialogSetId = 0;
    // Incoming: our 200 went out; ACK to it arrived.
    bool accepted = false;
    bool confirmed = false;
    // Outgoing: the first dialog-creating response arrived (OnCalling was sent); a 2xx arrived.
    bool calling = false;
    bool answered = false;
    // A re-INVITE of ours is out.
    bool reofferOut = false;
    bool terminated = false;
    // Why it ends, as far as the peer told us.
    bool remoteBye = false;
    bool remoteCancel = false;
    bool cancelCause200 = false;
    bool failed = false;         // a final failure answered our INVITE
    bool cancelledByUs = false;
    // The body our 200 to the pending INVITE carries: the answer to its offer, or our offer.
    std::string pendingBody;
    ClientAuthMgr::State auth;
    // The dialog as the peer names it, for a REFER that replaces it.
    std::string callId;
    std::string localTag;
    std::string remoteTag;
    std::string remoteTarget;
};

// The SIP face of a call, used by the engine's session handler on the dialog thread.
class ISIPCall : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual void GetCall(MTObjects::THolder<ICall>* out) = 0;
    virtual void GetRTPCall(MTObjects::THolder<IRTPCall>* out) = 0;
    // The first INVITE, with or without a Replaces header. Off the dialog thread: posted, true at once.
    virtual bool Invite(const char* to) = 0;
    virtual bool InviteReplacing(const char* to, const char* replaces) = 0;
    virtual bool ReferWithReplaces(MTObjects::THolder<ICall> other) = 0;
    virtual bool Refer(const char* target) = 0;
    virtual std::shared_ptr<UserProfile> GetUserProfile() = 0;
    virtual InviteSessionState& Session() = 0;
    // The local offer (newOffer) or the answer that ProcessRemoteSdp left, as the text sent.
    virtual std::string BuildLocalSdp(bool newOffer) = 0;
    // Takes in a remote offer or answer; true when an audio medium was accepted.
    virtual bool ProcessRemoteSdp(const SdpSession& remote, bool isOffer) = 0;
    // A new offer on the session (hold, resume).
    virtual void SendReoffer() = 0;
    virtual void SetCallInfo(CallInfo info) = 0;
    virtual void CompletePendingAnswer() = 0;
    virtual bool SendDTMF(int event, int ms, int modes) = 0;
    // INFO bodies go out one at a time.
    virtual bool QueuePendingRequest(const std::string& contentType, const std::string& body) = 0;
    virtual bool RunPendingRequests() = 0;
    // An INFO received in the dialog (already answered).
    virtual void OnInfo(const std::string& subtype, const std::string& body) = 0;
    // The session is over: the handle goes, pending requests are dropped.
    virtual void SessionEnded() = 0;
    // The Contact header value of the call's requests and answers.
    virtual std::string ContactHeader() = 0;

protected:
    ~ISIPCall() override = default;
};
