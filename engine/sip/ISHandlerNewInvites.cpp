#include "engine/sip/ISHandler.h"

#include "engine/api/ILine.h"
#include "engine/api/ILineListener.h"
#include "engine/sip/ISHandlerShared.h"
#include "engine/sip/ISIPLine.h"
#include "engine/sip/InviteSource.h"
#include "engine/sip/LineRegistry.h"
#include "engine/sip/RequestSource.h"
#include "engine/sip/SdpCodec.h"
#include "engine/sip/SipLog.h"
#include "engine/sip/SipMessageText.h"
#include "engine/sip/Stack.h"

#include <cstring>

using namespace ishandler;

namespace {

// The parties of an incoming INVITE: the line, the caller (From) and the called (To).
CallInfo partiesOf(const LineParams& params, const sip_t* sip)
{
    CallInfo info;
    info.lineDisplayName = params.displayName;
    info.lineUser = params.user;
    info.remoteDisplayName = siptext::DisplayName(sip->sip_from);
    info.remoteUser = siptext::User(sip->sip_from);
    info.calledDisplayName = siptext::DisplayName(sip->sip_to);
    info.calledUser = siptext::User(sip->sip_to);
    return info;
}

// The body of our 200 to a new INVITE: the answer to its offer, else an offer of ours (the media opened
// first when asked). False, with the INVITE refused, when the offer has no usable audio (488) or the media
// does not open (486).
bool readyPendingBody(ISIPCall& call, nua_handle_t* handle, const std::optional<SdpSession>& offer, bool openMedia)
{
    if (offer && !call.ProcessRemoteSdp(*offer, true)) {
        nua_respond(handle, SIP_488_NOT_ACCEPTABLE, TAG_END());
        return false;
    }
    if (!offer && openMedia && !rtpOf(call)->Open(ownHost(call))) {
        nua_respond(handle, SIP_486_BUSY_HERE, TAG_END());
        return false;
    }
    call.Session().pendingBody = call.BuildLocalSdp(!offer);
    return true;
}

// The dialog an incoming INVITE opens, as the call's session keeps it: also for a call that takes over a
// replaced dialog, which needs the new remote target for its own requests.
void takeIncomingDialog(InviteSessionState& session, const sip_t* sip)
{
    session.incoming = true;
    session.callId = sip->sip_call_id ? siptext::Bounded(sip->sip_call_id->i_id) : "";
    session.remoteTag = siptext::Bounded(sip->sip_from->a_tag);
    if (sip->sip_contact)
        session.remoteTarget = siptext::UrlText(sip->sip_contact->m_url);
}

} // namespace

bool ISHandler::OnIncomingRequest(const NuaEvent& event)
{
    if (shuttingDown_)
        return false; // no new call while the engine stops
    if (event.event == nua_i_invite)
        return OnNewInvite(event);
    if (event.event == nua_i_info)
        return Refuse(event.handle, 488); // INFO outside any call of ours
    return false;
}

bool ISHandler::Refuse(nua_handle_t* handle, int status)
{
    nua_respond(handle, status, siptext::StatusPhrase(status, "Error"), NUTAG_WITH_THIS(stack_.Nua()), TAG_END());
    nua_handle_destroy(handle);
    return true;
}

bool ISHandler::OnNewInvite(const NuaEvent& event)
{
    const sip_t* sip = event.sip;
    nua_handle_t* handle = event.handle;
    auto refuse = [&](int status) { return Refuse(handle, status); };
    if (!sip || !sip->sip_request || !sip->sip_from || !sip->sip_to)
        return refuse(400);
    THolder<ISIPLine> line = FindLine(siptext::AddressOfRecord(sip->sip_request->rq_url));
    // Calls are taken from the line's PBX only, a replacing one included.
    if (!line.IsNullOrInvalid() && !line->GetInviteSource().Accepts(RequestSource(stack_.Nua())))
        return refuse(403);
    if (sip->sip_replaces && TakeOverReplaced(event))
        return true;
    std::optional<SdpSession> offer;
    int refusal = 0;
    const SdpBody kind = sdpOf(sip, &offer, &refusal);
    if (kind == SdpBody::Refused)
        return refuse(refusal);

    THolder<ICall> call;
    if (!line.IsNullOrInvalid())
        line->CreateCall(&call);
    THolder<ISIPCall> sipCall(call.IsNullOrInvalid() ? nullptr : dynamic_cast<ISIPCall*>(call.Get()));
    if (sipCall.IsNullOrInvalid())
        return refuse(404);

    const std::uint32_t id = Adopt(sipCall, handle).id;
    InviteSessionState& session = sipCall->Session();
    takeIncomingDialog(session, sip);

    THolder<ILine> asLine;
    const LineParams params = paramsOf(call, &asLine);
    if (!(params.earlyMedia && offer)) {
        const std::string contact = sipCall->ContactHeader();
        nua_respond(handle, SIP_180_RINGING, SIPTAG_CONTACT_STR(contact.c_str()), TAG_END());
    }
    call->SetState(CallStateIncoming);

    CallInfo info = partiesOf(params, sip);
    if (sip->sip_call_info) {
        const char* after = msg_params_find(sip->sip_call_info->ci_params, "answer-after=");
        info.autoAnswer = after && std::strcmp(after, "0") == 0;
    }
    if (sip->sip_referred_by)
        info.referredBy = siptext::Bounded(sip->sip_referred_by->b_url->url_user);
    if (sip->sip_subject)
        info.subject = siptext::Bounded(sip->sip_subject->g_value);
    info.incoming = 1;
    sipCall->SetCallInfo(info);

    THolder<ISoundCapture> capture;
    THolder<ISoundPlayer> player;
    if (!asLine.IsNullOrInvalid())
        asLine->CreateContentHandlers(&capture, &player, info);
    call->SetSoundCapture(capture);
    call->SetSoundPlayer(player);

    THolder<ILineListener> lineListener;
    if (!asLine.IsNullOrInvalid())
        asLine->GetListener(&lineListener);
    if (!lineListener.IsNullOrInvalid())
        lineListener->OnNewCall(asLine, call);
    notify(*sipCall, &ICallListener::OnRinging);

    // A listener may have refused the call already.
    if (call->IsHangingUp() || session.terminated || all_.find(id) == all_.end())
        return true;
    if (!readyPendingBody(*sipCall, handle, offer, true))
        return true;
    if (offer && params.earlyMedia) {
        const std::string contact = sipCall->ContactHeader();
        nua_respond(handle, SIP_180_RINGING, SIPTAG_CONTACT_STR(contact.c_str()),
            SIPTAG_CONTENT_TYPE_STR("application/sdp"), SIPTAG_PAYLOAD_STR(session.pendingBody.c_str()), TAG_END());
        rtpOf(*sipCall)->StartSending();
    }
    sipCall->CompletePendingAnswer();
    return true;
}

bool ISHandler::TakeOverReplaced(const NuaEvent& event)
{
    nua_handle_t* replaced = nua_handle_by_replaces(stack_.Nua(), event.sip->sip_replaces);
    if (!replaced)
        return false;
    InviteADS* old = nullptr;
    for (auto& [id, ads] : all_) {
        if (ads->handle == replaced && !ads->call.IsNullOrInvalid())
            old = ads.get();
    }
    nua_handle_unref(replaced);
    if (!old)
        return false;
    std::optional<SdpSession> offer;
    int refusal = 0;
    if (sdpOf(event.sip, &offer, &refusal) == SdpBody::Refused)
        return Refuse(event.handle, refusal);
    // The call moves to the new dialog; the replaced one ends without ending the call.
    THolder<ISIPCall> sipCall = old->call;
    old->call = THolder<ISIPCall>();
    CallRegistry().Remove(old->id);
    nua_bye(replaced, TAG_END());

    Adopt(sipCall, event.handle);
    const sip_t* sip = event.sip;
    InviteSessionState& session = sipCall->Session();
    takeIncomingDialog(session, sip);
    THolder<ICall> call = callOf(*sipCall);
    CallInfo previous;
    call->GetCallInfo(&previous);
    const LineParams params = paramsOf(call);
    CallInfo info = partiesOf(params, sip);
    info.incoming = previous.incoming;
    sipCall->SetCallInfo(info);
    if (!offer)
        call->SetState(CallStateConnected);
    if (!readyPendingBody(*sipCall, event.handle, offer, false))
        return true;
    sipCall->CompletePendingAnswer();
    call->Answer();
    return true;
}
