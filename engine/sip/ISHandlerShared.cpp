#include "engine/sip/ISHandlerShared.h"

#include "engine/api/ILine.h"
#include "engine/media/IRTPCall.h"
#include "engine/sip/SdpCodec.h"
#include "engine/sip/SipLog.h"
#include "engine/sip/SipMessageText.h"

namespace ishandler {

namespace {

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

} // namespace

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

LineParams paramsOf(const THolder<ICall>& call, THolder<ILine>* lineOut)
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

// The SDP of a message: none, one that reads, or one refused (too large 413, not SDP 415, an SDP that does
// not read 488).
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
        *refusal = 488;
        return SdpBody::Refused;
    }
    return SdpBody::Usable;
}

// Where the offer of a request without one is made from: the host of the call's own From.
std::string ownHost(ISIPCall& call) { return call.GetUserProfile()->DefaultFrom().uri.host; }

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

} // namespace ishandler
