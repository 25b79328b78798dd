/*
 * Turns the responses to the call's own INVITEs into call state, session flags and listener
 * events. OnInviteResponse first routes every response to the hold or resume re-INVITE while one
 * is out, and otherwise to the first INVITE, split by class: provisional, 2xx or failure. The
 * session flags calling and answered keep OnCalling and OnEstablished to one each. A challenge
 * that ClientAuthMgr answers sends the request again, so it ends neither the re-offer nor the
 * call. FailureState picks the end state for a final failure.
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

using namespace ishandler;

// Maps a final failure status to the call's end state. For example, 486 and 600 give
// CallStateBusy, 487 gives CallStateCancelled, and any code not listed, such as 500, gives
// CallStateFailed.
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
    // A refused body is only logged. The response is still handled, with remote left empty.
    if (sdpOf(sip, &remote, &refusal) == SdpBody::Refused)
        SipLog(SipLogMask::StackWarning, kLogFile, __LINE__, "Answer body dropped (" + std::to_string(refusal) + ")");

    // While our re-offer is out, every response is taken as its answer and never as one to the
    // first INVITE.
    if (session.reofferOut) {
        // Our hold or resume offer.
        if (status < 200)
            return;
        // When the challenge is answered, the re-offer goes out again and reofferOut stays set, so
        // the answer to the retry lands here too.
        if (status >= 300 && ClientAuthMgr::IsChallenge(status)
            && ClientAuthMgr::Answer(event.handle, sip, status, *call.GetUserProfile(), session.auth))
            return;
        session.reofferOut = false;
        // The finished exchange's credentials state is reset so that the next request starts
        // fresh.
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

    // Runs at most once per call: on the first provisional response with a To tag, or on the 2xx.
    // The line's sound handlers replace the call's only when they are non-null.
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
        // A To tag means the response opened an early dialog.
        if (!session.calling && sip && sip->sip_to && sip->sip_to->a_tag)
            newClientSession();
        // Any SDP carried by an early response is applied as the answer, for early media.
        if (remote)
            call.ProcessRemoteSdp(*remote, false);
        return;
    }
    if (status < 300) {
        // A further 2xx, once one was taken, changes nothing.
        if (session.answered)
            return;
        session.answered = true;
        session.auth = ClientAuthMgr::State();
        if (sip) {
            // These dialog identifiers, as the peer names them, are kept for a later REFER that
            // replaces this dialog.
            session.callId = sip->sip_call_id ? siptext::Bounded(sip->sip_call_id->i_id) : "";
            session.localTag = sip->sip_from ? siptext::Bounded(sip->sip_from->a_tag) : "";
            session.remoteTag = sip->sip_to ? siptext::Bounded(sip->sip_to->a_tag) : "";
            if (sip->sip_contact)
                session.remoteTarget = siptext::UrlText(sip->sip_contact->m_url);
        }
        // A 2xx with no earlier tagged provisional response still raises OnCalling before
        // OnEstablished.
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
    // failed makes endState report CallStateFailed when the session later ends.
    session.failed = true;
    asCall->SetState(FailureState(status));
    // OnFailed gets the Warning text, or null when there is none.
    const std::string warning = sip && sip->sip_warning ? siptext::Bounded(sip->sip_warning->w_text) : "";
    if (THolder<ICallListener> listener = listenerOf(asCall))
        listener->OnFailed(asCall, 0, status, warning.empty() ? nullptr : warning.c_str());
}
