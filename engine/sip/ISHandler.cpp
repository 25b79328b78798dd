#include "engine/sip/ISHandler.h"

#include "engine/sip/ISHandlerShared.h"
#include "engine/sip/SipMessageText.h"
#include "engine/sip/Stack.h"

#include <cstring>

using namespace ishandler;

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

void ISHandler::OnTerminated(InviteADS& ads)
{
    const std::uint32_t id = ads.id;
    THolder<ISIPCall> call = ads.call;
    CallRegistry().Remove(id);
    if (!call.IsNullOrInvalid())
        endCall(*call);
    all_.erase(id);
}
