/*
 * Handles requests that arrive inside a live call's dialog. A re-INVITE refreshes the peer's name,
 * then either answers the peer's SDP offer or, when the re-INVITE has none, opens RTP and offers
 * in the 200. The ACK that follows carries the answer and confirms an incoming session. INFO
 * bodies go to the call after a 200. The final NOTIFY of a transfer ends the call on a 200
 * sipfrag, or else reports the failure and unholds the call.
 */
#include "engine/sip/ISHandler.h"

#include "engine/api/ILine.h"
#include "engine/api/ILineListener.h"
#include "engine/sip/ISHandlerShared.h"
#include "engine/sip/ISIPLine.h"
#include "engine/sip/InviteSource.h"
#include "engine/sip/LineRegistry.h"
#include "engine/sip/SdpCodec.h"
#include "engine/sip/SipLog.h"
#include "engine/sip/SipMessageText.h"
#include "engine/sip/Stack.h"

#include <cstdlib>
#include <cstring>

using namespace ishandler;

namespace {

// Answers the request of the current event with 200, the call's Contact and an SDP body.
void respondWithBody(nua_t* nua, nua_handle_t* handle, ISIPCall& call, const std::string& body)
{
    const std::string contact = call.ContactHeader();
    nua_respond(handle, SIP_200_OK, NUTAG_WITH_THIS(nua), SIPTAG_CONTACT_STR(contact.c_str()),
        SIPTAG_CONTENT_TYPE_STR("application/sdp"), SIPTAG_PAYLOAD_STR(body.c_str()), TAG_END());
}

// The status code of a "message/sipfrag" body: "SIP/2.0 200 OK". 0 when it does not read.
int sipfragStatus(const siptext::Body& body)
{
    // The size check comes after compare, which tolerates short text, and before the digits are
    // indexed; for example, "SIP/2.0 486 Busy Here" reads 486.
    if (body.type != "message/sipfrag" || body.text.compare(0, 8, "SIP/2.0 ") != 0 || body.text.size() < 11)
        return 0;
    int code = 0;
    for (size_t i = 8; i < 11; ++i) {
        if (body.text[i] < '0' || body.text[i] > '9')
            return 0;
        code = code * 10 + (body.text[i] - '0');
    }
    // Three digits outside 100 to 699, such as 000, count as unreadable.
    return code >= 100 && code <= 699 ? code : 0;
}

} // namespace

void ISHandler::OnReInvite(ISIPCall& call, const NuaEvent& event)
{
    const sip_t* sip = event.sip;
    nua_t* nua = stack_.Nua();
    THolder<ICall> asCall = callOf(call);
    if (sip && sip->sip_from) {
        CallInfo info;
        asCall->GetCallInfo(&info);
        const std::string display = siptext::DisplayName(sip->sip_from);
        const std::string user = siptext::User(sip->sip_from);
        // The listener hears only of a real change of the From name or user.
        if (display != info.remoteDisplayName || user != info.remoteUser) {
            info.remoteDisplayName = display;
            info.remoteUser = user;
            call.SetCallInfo(info);
            notify(call, &ICallListener::OnCallInfoChanged);
        }
    }
    std::optional<SdpSession> offer;
    int refusal = 0;
    switch (sdpOf(sip, &offer, &refusal)) {
    // A body that sdpOf refuses gets the status sdpOf chose.
    case SdpBody::Refused:
        nua_respond(event.handle, refusal, siptext::StatusPhrase(refusal, "Error"), NUTAG_WITH_THIS(nua), TAG_END());
        return;
    case SdpBody::Usable:
        // The call goes on as it was: the offer is refused, not the call.
        if (!call.ProcessRemoteSdp(*offer, true)) {
            nua_respond(event.handle, SIP_488_NOT_ACCEPTABLE, NUTAG_WITH_THIS(nua), TAG_END());
            return;
        }
        // BuildLocalSdp(false) gives the answer here; true, below, gives an offer.
        respondWithBody(nua, event.handle, call, call.BuildLocalSdp(false));
        break;
    case SdpBody::None:
        // Our offer goes in the 200; the answer comes with the ACK.
        if (!rtpOf(call)->Open(ownHost(call))) {
            // Without an open RTP session there is nothing to offer, so the re-INVITE fails with
            // 500.
            nua_respond(event.handle, SIP_500_INTERNAL_SERVER_ERROR, NUTAG_WITH_THIS(nua), TAG_END());
            return;
        }
        respondWithBody(nua, event.handle, call, call.BuildLocalSdp(true));
        break;
    }
    // Reached only after a 200 went out; every refusal returns before it.
    call.CompletePendingAnswer();
}

void ISHandler::OnAck(ISIPCall& call, const NuaEvent& event)
{
    InviteSessionState& session = call.Session();
    THolder<ICall> asCall = callOf(call);
    THolder<IRTPCall> rtp = rtpOf(call);
    std::optional<SdpSession> answer;
    int refusal = 0;
    bool established = false;
    if (sdpOf(event.sip, &answer, &refusal) == SdpBody::Usable) {
        // The answer to the offer of our 200.
        call.ProcessRemoteSdp(*answer, false);
        // States ordered after CallStateConnected are kept, and then OnEstablished is not sent.
        if (asCall->GetState() <= CallStateConnected) {
            asCall->SetState(CallStateConnected);
            notify(call, &ICallListener::OnEstablished);
            // Keeps the confirmation below from setting the state and notifying a second time.
            established = true;
        }
        rtp->StartSending();
    }
    // Only the ACK to the 200 of the peer's first INVITE confirms the session; on a call we placed, an ACK
    // ends one of the peer's re-INVITEs (its hold, say), whose offer has already set the call's state.
    if (session.incoming && !session.confirmed) {
        session.confirmed = true;
        if (event.sip) {
            // On an incoming call the ACK's To tag is our own; a missing header leaves an empty
            // string.
            session.callId = event.sip->sip_call_id ? siptext::Bounded(event.sip->sip_call_id->i_id) : "";
            session.localTag = event.sip->sip_to ? siptext::Bounded(event.sip->sip_to->a_tag) : "";
        }
        if (!established) {
            asCall->SetState(CallStateConnected);
            rtp->StartSending();
            notify(call, &ICallListener::OnEstablished);
        }
    }
}

void ISHandler::OnInfo(ISIPCall& call, const NuaEvent& event)
{
    // Every INFO gets its 200 first, even one whose body is missing or empty.
    nua_respond(event.handle, SIP_200_OK, NUTAG_WITH_THIS(stack_.Nua()), TAG_END());
    siptext::Body body;
    if (!siptext::BodyOf(event.sip, &body) || body.text.empty())
        return;
    call.OnInfo(body.subtype, body.text);
}

void ISHandler::OnNotify(ISIPCall& call, const NuaEvent& event)
{
    // A NOTIFY still unanswered gets 200, whatever its event package.
    if (event.status < 200)
        nua_respond(event.handle, SIP_200_OK, NUTAG_WITH_THIS(stack_.Nua()), TAG_END());
    const sip_t* sip = event.sip;
    if (!sip || !sip->sip_event || !sip->sip_event->o_type || std::strcmp(sip->sip_event->o_type, "refer") != 0)
        return;
    int subState = -1;
    tl_gets(event.tags, NUTAG_SUBSTATE_REF(subState), TAG_END());
    // Only the final NOTIFY carries the transfer's outcome; earlier ones, such as a 100 sipfrag,
    // are ignored.
    if (subState != nua_substate_terminated)
        return;
    // The transfer's outcome.
    siptext::Body body;
    if (!siptext::BodyOf(sip, &body))
        return;
    const int code = sipfragStatus(body);
    if (code == 0)
        return;
    THolder<ICall> asCall = callOf(call);
    // Any other readable code, 202 included, counts as a failure below.
    if (code == 200) {
        asCall->SetState(CallStateTransferred);
        asCall->Hangup(486);
        return;
    }
    // After a failed transfer the call is unheld and goes on.
    if (THolder<ICallListener> listener = listenerOf(asCall))
        listener->OnFailed(asCall, 3, code, nullptr);
    asCall->Unhold();
}
