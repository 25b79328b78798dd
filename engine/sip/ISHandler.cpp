#include "engine/sip/ISHandler.h"

#include "engine/api/ILine.h"
#include "engine/api/ILineListener.h"
#include "engine/sip/ISIPLine.h"
#include "engine/sip/InviteSource.h"
#include "engine/sip/LineRegistry.h"
#include "engine/sip/SdpCodec.h"
#include "engine/sip/SipLog.h"
#include "engine/sip/SipMessageText.h"
#include "engine/sip/Stack.h"

#include <sofia-sip/msg_addr.h>

#include <cstdlib>
#include <cstring>
#include <optional>

using MTObjects::THolder;

namespace {

const char* const kLogFile = ".\\ISHandler";

THolder<ICall> callOf(ISIPCall& sip)
{
    THolder<ICall> call;
    sip.GetCall(&call);
    return call;
}

THolder<IRTPCall> rtpOf(ISIPCall& sip)
{
    THolder<IRTPCall> rtp;
    sip.GetRTPCall(&rtp);
    return rtp;
}

THolder<ICallListener> listenerOf(const THolder<ICall>& call)
{
    THolder<ICallListener> listener;
    if (!call.IsNullOrInvalid())
        call->GetListener(&listener);
    if (listener.IsNullOrInvalid())
        return THolder<ICallListener>();
    return listener;
}

void notify(ISIPCall& sip, void (ICallListener::*event)(THolder<ICall>))
{
    THolder<ICall> call = callOf(sip);
    if (THolder<ICallListener> listener = listenerOf(call))
        ((*listener).*event)(call);
}

LineParams paramsOf(const THolder<ICall>& call, THolder<ILine>* lineOut = nullptr)
{
    LineParams params;
    THolder<ILine> line;
    if (!call.IsNullOrInvalid())
        call->GetLine(&line);
    if (!line.IsNullOrInvalid())
        line->GetParams(&params);
    if (lineOut)
        *lineOut = line;
    return params;
}

enum class SdpBody { None, Usable, Refused };

// The SDP of a message: none, one that reads, or one refused (not SDP, too large, malformed).
SdpBody sdpOf(const sip_t* sip, std::optional<SdpSession>* out, int* refusal)
{
    siptext::Body body;
    if (!siptext::BodyOf(sip, &body)) {
        *refusal = 413;
        return SdpBody::Refused;
    }
    if (body.text.empty())
        return SdpBody::None;
    if (body.type != "application/sdp") {
        *refusal = 415;
        return SdpBody::Refused;
    }
    std::string error;
    *out = sdp::Parse(body.text, &error);
    if (!*out) {
        SipLog(SipLogMask::StackWarning, kLogFile, __LINE__, "SDP refused: " + error);
        *refusal = 400;
        return SdpBody::Refused;
    }
    return SdpBody::Usable;
}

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

// Where the offer of a request without one is made from: the host of the call's own From.
std::string ownHost(ISIPCall& call) { return call.GetUserProfile()->DefaultFrom().uri.host; }

// The body of our 200 to a new INVITE: the answer to its offer, else an offer of ours (the media opened
// first when asked). False, with the INVITE refused by 486, when the offer has no usable audio or the
// media does not open.
bool readyPendingBody(ISIPCall& call, nua_handle_t* handle, const std::optional<SdpSession>& offer, bool openMedia)
{
    const bool usable = offer ? call.ProcessRemoteSdp(*offer, true) : !openMedia || rtpOf(call)->Open(ownHost(call));
    if (!usable) {
        nua_respond(handle, SIP_486_BUSY_HERE, TAG_END());
        return false;
    }
    call.Session().pendingBody = call.BuildLocalSdp(!offer);
    return true;
}

void respondWithBody(nua_t* nua, nua_handle_t* handle, ISIPCall& call, const std::string& body)
{
    const std::string contact = call.ContactHeader();
    nua_respond(handle, SIP_200_OK, NUTAG_WITH_THIS(nua), SIPTAG_CONTACT_STR(contact.c_str()),
        SIPTAG_CONTENT_TYPE_STR("application/sdp"), SIPTAG_PAYLOAD_STR(body.c_str()), TAG_END());
}

// The status code of a "message/sipfrag" body: "SIP/2.0 200 OK". 0 when it does not read.
int sipfragStatus(const siptext::Body& body)
{
    if (body.type != "message/sipfrag" || body.text.compare(0, 8, "SIP/2.0 ") != 0 || body.text.size() < 11)
        return 0;
    int code = 0;
    for (size_t i = 8; i < 11; ++i) {
        if (body.text[i] < '0' || body.text[i] > '9')
            return 0;
        code = code * 10 + (body.text[i] - '0');
    }
    return code >= 100 && code <= 699 ? code : 0;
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

// Where the request that the user agent is handling came from; nullptr when not known.
const sockaddr* requestSource(nua_t* nua)
{
    msg_t* request = nua ? nua_current_request(nua) : nullptr;
    const su_addrinfo_t* source = request ? msg_addrinfo(request) : nullptr;
    return source && source->ai_addr ? reinterpret_cast<const sockaddr*>(source->ai_addr) : nullptr;
}

// The state a call ends in: what the peer told us ended it, else our own end (a transferred call stays so).
int endState(const InviteSessionState& session, int state)
{
    if (session.remoteBye)
        return CallStateRemoteEnded;
    if (session.remoteCancel)
        return session.cancelCause200 ? CallStateEnded : CallStateCancelled;
    if (session.failed)
        return CallStateFailed;
    return state == CallStateTransferred ? state : CallStateEnded;
}

// The call's session is over: its end state, OnEnded, and its media closed.
void endCall(ISIPCall& call)
{
    call.Session().terminated = true;
    THolder<ICall> asCall = callOf(call);
    asCall->SetState(endState(call.Session(), asCall->GetState()));
    call.SessionEnded();
    notify(call, &ICallListener::OnEnded);
    rtpOf(call)->Close();
}

} // namespace

MTObjects::TLockedMap<std::uint32_t, ISIPCall>& CallRegistry()
{
    static MTObjects::TLockedMap<std::uint32_t, ISIPCall> map;
    return map;
}

ISHandler::InviteADS::InviteADS(ISHandler& o, std::uint32_t i, THolder<ISIPCall> c, nua_handle_t* h)
    : owner(o), id(i), call(std::move(c)), handle(h)
{
}

ISHandler::InviteADS::~InviteADS()
{
    if (handle) {
        nua_handle_bind(handle, nullptr);
        nua_handle_destroy(handle);
    }
}

ISHandler::ISHandler(Stack& stack) : stack_(stack) {}

ISHandler::~ISHandler() { Shutdown(); }

void ISHandler::Shutdown()
{
    // The user agent's shutdown ends the sessions still up (a BYE, a CANCEL, a refusal of a ringing INVITE):
    // each call ends here as ended by us, so that its owner does not keep it for live.
    shuttingDown_ = true;
    std::map<std::uint32_t, std::unique_ptr<InviteADS>> ending;
    ending.swap(all_);
    for (auto& [id, ads] : ending) {
        if (ads->handle) {
            nua_handle_bind(ads->handle, nullptr);
            ads->handle = nullptr;
        }
        CallRegistry().Remove(id);
        if (!ads->call.IsNullOrInvalid() && !ads->call->Session().terminated)
            endCall(*ads->call);
    }
}

void ISHandler::EndUnsent(ISIPCall& call)
{
    if (!call.Session().terminated)
        endCall(call);
}

int ISHandler::FailureState(int status)
{
    switch (status) {
    case 403:
    case 603:
        return CallStateForbidden;
    case 404:
    case 410:
    case 604:
        return CallStateNotFound;
    case 408:
        return CallStateTimeout;
    case 415:
        return CallStateUnsupportedMedia;
    case 416:
    case 420:
    case 421:
    case 488:
    case 501:
    case 606:
        return CallStateNotAcceptable;
    case 480:
        return CallStateUnavailable;
    case 486:
    case 600:
        return CallStateBusy;
    case 487:
        return CallStateCancelled;
    default:
        return CallStateFailed;
    }
}

ISHandler::InviteADS& ISHandler::Adopt(THolder<ISIPCall> call, nua_handle_t* handle)
{
    const std::uint32_t id = nextId_++;
    auto owned = std::make_unique<InviteADS>(*this, id, call, handle);
    InviteADS& ads = *owned;
    all_[id] = std::move(owned);
    nua_handle_bind(handle, &ads);
    // Every request and response of the call names the line's user agent, not only its first INVITE.
    const std::string userAgent = call->GetUserProfile()->UserAgent();
    if (!userAgent.empty())
        nua_set_hparams(handle, SIPTAG_USER_AGENT_STR(userAgent.c_str()), TAG_END());
    // A call's handle allows REFER, so that a REFER inside the call reaches OnEvent and is declined there.
    const std::string allow = stack_.Profile().AllowHeader();
    nua_set_hparams(handle, SIPTAG_ALLOW_STR(allow.c_str()), TAG_END());
    CallRegistry().Set(id, call);
    InviteSessionState& session = call->Session();
    session = InviteSessionState();
    session.handle = handle;
    session.dialogSetId = id;
    return ads;
}

nua_handle_t* ISHandler::CreateOutgoing(THolder<ISIPCall> call, const std::string& to, const std::string& route)
{
    if (call.IsNullOrInvalid() || !stack_.Nua() || shuttingDown_)
        return nullptr;
    nua_handle_t* handle = nua_handle(stack_.Nua(), nullptr, SIPTAG_TO_STR(to.c_str()),
        TAG_IF(!route.empty(), NUTAG_INITIAL_ROUTE_STR(route.c_str())), TAG_END());
    if (!handle)
        return nullptr;
    Adopt(call, handle).call->Session().incoming = false;
    return handle;
}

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
    if (!line.IsNullOrInvalid() && !line->GetInviteSource().Accepts(requestSource(stack_.Nua())))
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

void ISHandler::OnEvent(InviteADS& ads, const NuaEvent& event)
{
    if (event.event == nua_i_state) {
        int callState = -1;
        tl_gets(event.tags, NUTAG_CALLSTATE_REF(callState), TAG_END());
        if (callState == nua_callstate_terminated)
            OnTerminated(ads); // the dialog set is gone now
        return;
    }
    if (ads.call.IsNullOrInvalid()) {
        // A replaced dialog on its way out: requests still get their answer.
        if (nua_event_is_incoming_request(event.event) && event.status < 200 && event.event != nua_i_ack)
            nua_respond(event.handle, SIP_481_NO_TRANSACTION, NUTAG_WITH_THIS(stack_.Nua()), TAG_END());
        return;
    }
    THolder<ISIPCall> call = ads.call;
    InviteSessionState& session = call->Session();
    switch (event.event) {
    case nua_i_invite:
        OnReInvite(*call, event);
        break;
    case nua_r_invite:
        OnInviteResponse(ads, event);
        break;
    case nua_i_ack:
        OnAck(*call, event);
        break;
    case nua_i_bye:
        session.remoteBye = true;
        break;
    case nua_i_cancel:
        session.remoteCancel = true;
        if (event.sip && event.sip->sip_reason) {
            const char* cause = event.sip->sip_reason->re_cause;
            session.cancelCause200 = cause && std::strstr(siptext::Bounded(cause).c_str(), "200") != nullptr;
        }
        break;
    case nua_i_info:
        OnInfo(*call, event);
        break;
    case nua_r_info:
        if (event.status >= 200)
            call->RunPendingRequests();
        break;
    case nua_r_refer:
        if (event.status >= 300) {
            THolder<ICall> asCall = callOf(*call);
            if (THolder<ICallListener> listener = listenerOf(asCall))
                listener->OnFailed(asCall, 3, event.status, nullptr);
        }
        break;
    case nua_i_notify:
        OnNotify(*call, event);
        break;
    case nua_i_refer:
        // The call goes on as it was.
        stack_.DeclineRefer(event);
        break;
    default:
        break;
    }
}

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
    case SdpBody::Refused:
        nua_respond(event.handle, refusal, siptext::StatusPhrase(refusal, "Error"), NUTAG_WITH_THIS(nua), TAG_END());
        return;
    case SdpBody::Usable:
        if (!call.ProcessRemoteSdp(*offer, true)) {
            nua_respond(event.handle, SIP_486_BUSY_HERE, NUTAG_WITH_THIS(nua), TAG_END());
            return;
        }
        respondWithBody(nua, event.handle, call, call.BuildLocalSdp(false));
        break;
    case SdpBody::None:
        // Our offer goes in the 200; the answer comes with the ACK.
        if (!rtpOf(call)->Open(ownHost(call))) {
            nua_respond(event.handle, SIP_486_BUSY_HERE, NUTAG_WITH_THIS(nua), TAG_END());
            return;
        }
        respondWithBody(nua, event.handle, call, call.BuildLocalSdp(true));
        break;
    }
    call.CompletePendingAnswer();
}

void ISHandler::OnInviteResponse(InviteADS& ads, const NuaEvent& event)
{
    ISIPCall& call = *ads.call;
    InviteSessionState& session = call.Session();
    const int status = event.status;
    const sip_t* sip = event.sip;
    THolder<ICall> asCall = callOf(call);
    if (status < 100)
        return;
    std::optional<SdpSession> remote;
    int refusal = 0;
    if (sdpOf(sip, &remote, &refusal) == SdpBody::Refused)
        SipLog(SipLogMask::StackWarning, kLogFile, __LINE__, "Answer body dropped (" + std::to_string(refusal) + ")");

    if (session.reofferOut) {
        // Our hold or resume offer.
        if (status < 200)
            return;
        if (status >= 300 && ClientAuthMgr::IsChallenge(status)
            && ClientAuthMgr::Answer(event.handle, sip, status, *call.GetUserProfile(), session.auth))
            return;
        session.reofferOut = false;
        session.auth = ClientAuthMgr::State();
        if (status < 300) {
            if (remote)
                call.ProcessRemoteSdp(*remote, false);
        } else if (asCall->GetState() == CallStateHolding) {
            asCall->SetState(CallStateConnected);
        } else if (asCall->GetState() == CallStateResuming) {
            asCall->SetState(CallStateLocalHeld);
        }
        return;
    }

    auto newClientSession = [&] {
        session.calling = true;
        THolder<ILine> line;
        const LineParams params = paramsOf(asCall, &line);
        CallInfo info;
        info.lineDisplayName = params.displayName;
        info.lineUser = params.user;
        if (sip && sip->sip_to) {
            info.remoteDisplayName = siptext::DisplayName(sip->sip_to);
            info.remoteUser = siptext::User(sip->sip_to);
        }
        call.SetCallInfo(info);
        THolder<ISoundCapture> capture;
        THolder<ISoundPlayer> player;
        if (!line.IsNullOrInvalid())
            line->CreateContentHandlers(&capture, &player, info);
        if (!capture.IsNullOrInvalid())
            asCall->SetSoundCapture(capture);
        if (!player.IsNullOrInvalid())
            asCall->SetSoundPlayer(player);
        asCall->SetState(CallStateOutgoing);
        notify(call, &ICallListener::OnCalling);
    };

    if (status < 200) {
        if (!session.calling && sip && sip->sip_to && sip->sip_to->a_tag)
            newClientSession();
        if (remote)
            call.ProcessRemoteSdp(*remote, false);
        return;
    }
    if (status < 300) {
        if (session.answered)
            return;
        session.answered = true;
        session.auth = ClientAuthMgr::State();
        if (sip) {
            session.callId = sip->sip_call_id ? siptext::Bounded(sip->sip_call_id->i_id) : "";
            session.localTag = sip->sip_from ? siptext::Bounded(sip->sip_from->a_tag) : "";
            session.remoteTag = sip->sip_to ? siptext::Bounded(sip->sip_to->a_tag) : "";
            if (sip->sip_contact)
                session.remoteTarget = siptext::UrlText(sip->sip_contact->m_url);
        }
        if (!session.calling)
            newClientSession();
        if (remote)
            call.ProcessRemoteSdp(*remote, false);
        asCall->SetState(CallStateConnected);
        rtpOf(call)->StartSending();
        notify(call, &ICallListener::OnEstablished);
        return;
    }
    if (ClientAuthMgr::IsChallenge(status)
        && ClientAuthMgr::Answer(event.handle, sip, status, *call.GetUserProfile(), session.auth))
        return;
    // Our own CANCEL answered: the end is ours, not a failure.
    if (session.cancelledByUs && status == 487)
        return;
    session.failed = true;
    asCall->SetState(FailureState(status));
    const std::string warning = sip && sip->sip_warning ? siptext::Bounded(sip->sip_warning->w_text) : "";
    if (THolder<ICallListener> listener = listenerOf(asCall))
        listener->OnFailed(asCall, 0, status, warning.empty() ? nullptr : warning.c_str());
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
        if (asCall->GetState() <= CallStateConnected) {
            asCall->SetState(CallStateConnected);
            notify(call, &ICallListener::OnEstablished);
            established = true;
        }
        rtp->StartSending();
    }
    // Only the ACK to the 200 of the peer's first INVITE confirms the session; on a call we placed, an ACK
    // ends one of the peer's re-INVITEs (its hold, say), whose offer has already set the call's state.
    if (session.incoming && !session.confirmed) {
        session.confirmed = true;
        if (event.sip) {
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
    nua_respond(event.handle, SIP_200_OK, NUTAG_WITH_THIS(stack_.Nua()), TAG_END());
    siptext::Body body;
    if (!siptext::BodyOf(event.sip, &body) || body.text.empty())
        return;
    call.OnInfo(body.subtype, body.text);
}

void ISHandler::OnNotify(ISIPCall& call, const NuaEvent& event)
{
    if (event.status < 200)
        nua_respond(event.handle, SIP_200_OK, NUTAG_WITH_THIS(stack_.Nua()), TAG_END());
    const sip_t* sip = event.sip;
    if (!sip || !sip->sip_event || !sip->sip_event->o_type || std::strcmp(sip->sip_event->o_type, "refer") != 0)
        return;
    int subState = -1;
    tl_gets(event.tags, NUTAG_SUBSTATE_REF(subState), TAG_END());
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
    if (code == 200) {
        asCall->SetState(CallStateTransferred);
        asCall->Hangup(486);
        return;
    }
    if (THolder<ICallListener> listener = listenerOf(asCall))
        listener->OnFailed(asCall, 3, code, nullptr);
    asCall->Unhold();
}

void ISHandler::OnTerminated(InviteADS& ads)
{
    const std::uint32_t id = ads.id;
    THolder<ISIPCall> call = ads.call;
    CallRegistry().Remove(id);
    if (!call.IsNullOrInvalid())
        endCall(*call);
    all_.erase(id);
}
