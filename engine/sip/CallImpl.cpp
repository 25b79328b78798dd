// The call as the channel core uses it: construction, answer, hang-up, hold, sound objects, state.

#include "engine/sip/CallImpl.h"

#include "engine/sip/DialogThread.h"
#include "engine/sip/DumObjectCommand.h"
#include "engine/api/ILine.h"
#include "engine/sip/LineContact.h"
#include "engine/sip/SipMessageText.h"
#include "engine/sip/Stack.h"

#include <random>

using MTObjects::THolder;

namespace {

const LineParams& lineParamsOf(const THolder<ISIPLine>& line)
{
    // A null or invalid line gets one static default set, so the returned reference stays valid.
    static const LineParams defaults;
    return line.IsNullOrInvalid() ? defaults : line->Params();
}

// Copies only the media-related fields. assign copies codecs and suites element by element,
// whatever container LineParams uses.
MediaLineParams mediaParamsOf(const LineParams& line)
{
    MediaLineParams media;
    media.skipPublicAddressCheck = line.skipPublicAddressCheck;
    media.stunServer = line.stunServer;
    media.levelMetering = line.levelMetering;
    media.dtmfModes = static_cast<std::int32_t>(line.dtmfModes);
    media.telephoneEventPayload = line.telephoneEventPayload;
    media.codecs.assign(line.codecs.begin(), line.codecs.end());
    media.srtpSuites.assign(line.srtpSuites.begin(), line.srtpSuites.end());
    media.ptime = line.ptime;
    media.inbandDtmfDetection = line.inbandDtmfDetection;
    return media;
}

std::uint32_t randomNumber()
{
    // The generator is shared by all calls and seeded once. The mutex serializes the draws, since
    // mt19937 itself has no locking.
    static std::mutex lock;
    static std::mt19937 generator {std::random_device {}()};
    std::lock_guard<std::mutex> guard(lock);
    return generator();
}

// A reject code the peer can take: a final failure, else 486.
int rejectCode(int sipCode) { return sipCode >= 300 && sipCode <= 699 ? sipCode : 486; }

} // namespace

// The RTP base is built from the line's media parameters before the members. The unsigned products
// wrap modulo 2^32.
CallImpl::CallImpl(THolder<ISIPLine> line, THolder<ICallListener> listener)
    : RTPCallImpl(mediaParamsOf(lineParamsOf(line))), line_(std::move(line)),
      sessionId_(randomNumber() * 12345U), sessionVersion_(randomNumber() * 12345U)
{
    profile_ = line_.IsNullOrInvalid() ? std::make_shared<UserProfile>() : line_->CreateUserProfile();
    RTPCallImpl::SetListener(std::move(listener));
}

CallImpl::~CallImpl()
{
    // The holder is copied first, so the observer is stopped through a holder of its own.
    THolder<ICallObserver> observer = observer_;
    if (!observer.IsNullOrInvalid() && observer->IsActive())
        observer->Stop();
}

const LineParams& CallImpl::Params() { return lineParamsOf(line_); }

void CallImpl::GetMediaLineParams(MediaLineParams* params) { *params = mediaParamsOf(Params()); }

void CallImpl::Notify(void (ICallListener::*event)(THolder<ICall>))
{
    THolder<ICallListener> listener = RTPCallImpl::GetListener();
    // The listener method is called through a pointer-to-member. Nothing happens when there is no
    // listener.
    if (!listener.IsNullOrInvalid())
        ((*listener).*event)(THolder<ICall>(this));
}

// ---- sound objects ----

void CallImpl::SetCaptureMuted(int muted)
{
    // Each sound accessor takes its own holder first. When there is no capture or player, setters
    // do nothing and getters return 0 or false.
    THolder<ISoundCapture> capture = RTPCallImpl::GetSoundCapture();
    if (!capture.IsNullOrInvalid())
        capture->SetMuted(muted);
}

void CallImpl::SetPlayerMuted(int muted)
{
    THolder<ISoundPlayer> player = RTPCallImpl::GetSoundPlayer();
    if (!player.IsNullOrInvalid())
        player->SetMuted(muted);
}

bool CallImpl::IsCaptureMuted()
{
    THolder<ISoundCapture> capture = RTPCallImpl::GetSoundCapture();
    return !capture.IsNullOrInvalid() && capture->IsMuted();
}

bool CallImpl::IsPlayerMuted()
{
    THolder<ISoundPlayer> player = RTPCallImpl::GetSoundPlayer();
    return !player.IsNullOrInvalid() && player->IsMuted();
}

int CallImpl::GetCaptureVolume()
{
    THolder<ISoundCapture> capture = RTPCallImpl::GetSoundCapture();
    return capture.IsNullOrInvalid() ? 0 : capture->GetVolume();
}

int CallImpl::GetPlayerVolume()
{
    THolder<ISoundPlayer> player = RTPCallImpl::GetSoundPlayer();
    return player.IsNullOrInvalid() ? 0 : player->GetVolume();
}

void CallImpl::SetCaptureVolume(int volume)
{
    THolder<ISoundCapture> capture = RTPCallImpl::GetSoundCapture();
    if (!capture.IsNullOrInvalid())
        capture->SetVolume(volume);
}

void CallImpl::SetPlayerVolume(int volume)
{
    THolder<ISoundPlayer> player = RTPCallImpl::GetSoundPlayer();
    if (!player.IsNullOrInvalid())
        player->SetVolume(volume);
}

void CallImpl::SetCallObserver(ICallObserver* observer)
{
    THolder<ICallObserver> incoming(observer);
    THolder<ICallObserver> previous;
    {
        std::lock_guard<std::mutex> guard(observerLock_);
        previous = observer_;
        // The observers are swapped under the lock, but Stop and Start run after it is released.
        // The old observer is always stopped before the new one starts.
        observer_ = incoming;
    }
    if (!previous.IsNullOrInvalid() && previous->IsActive())
        previous->Stop();
    if (!incoming.IsNullOrInvalid() && incoming->IsActive())
        incoming->Start(0);
}

// ---- parties and line ----

void CallImpl::GetCallInfo(CallInfo* out)
{
    MTObjects::SharedCriticalSectionLocker locker(SharedLock());
    *out = callInfo_;
}

void CallImpl::SetCallInfo(CallInfo info)
{
    MTObjects::SharedCriticalSectionLocker locker(SharedLock());
    callInfo_ = std::move(info);
    // This marks that info has been set at least once.
    callInfoSet_ = true;
}

void CallImpl::GetLine(THolder<ILine>* out)
{
    *out = THolder<ILine>();
    if (!line_.IsNullOrInvalid())
        line_->GetLine(out);
}

// ---- answer, hang-up, redirect, hold ----

bool CallImpl::Answer()
{
    // When the helper takes the call for the dialog thread (returns true), Answer reports success
    // at once. Otherwise the steps below run here.
    if (PostIfOffDialogThread(this, &ICall::Answer))
        return true;
    if (!session_.handle || !session_.incoming || session_.terminated)
        return false;
    // Answering waits for media and answerReady_. CompletePendingAnswer sends the answer later.
    if (!IsMediaReady() || !answerReady_) {
        answerPending_ = true;
        return true;
    }
    if (!session_.accepted) {
        const std::string contact = ContactHeader();
        // accepted is set before responding, so a repeated Answer sends no second 200.
        session_.accepted = true;
        nua_respond(session_.handle, SIP_200_OK, SIPTAG_CONTACT_STR(contact.c_str()),
            SIPTAG_CONTENT_TYPE_STR("application/sdp"), SIPTAG_PAYLOAD_STR(session_.pendingBody.c_str()), TAG_END());
    }
    return true;
}

void CallImpl::CompletePendingAnswer()
{
    // The send condition is taken before the flags change. If media is still not ready, Answer
    // marks the answer pending again.
    const bool send = answerPending_ && session_.handle && session_.incoming && !session_.accepted
        && !session_.terminated;
    answerPending_ = false;
    answerReady_ = true;
    if (send)
        Answer();
}

bool CallImpl::SessionEstablished() const
{
    if (!session_.handle || session_.terminated)
        return false;
    // An incoming session needs both the 200 and its confirmation. An outgoing one needs only the
    // answer.
    return session_.incoming ? session_.accepted && session_.confirmed : session_.answered;
}

bool CallImpl::Hangup(int sipCode)
{
    if (PostIfOffDialogThread(this, &ICall::Hangup, sipCode))
        return true;
    hangingUp_ = true;
    if (session_.handle && !session_.terminated) {
        if (session_.incoming) {
            if (GetState() == CallStateIncoming && !session_.accepted) {
                // A peer code outside 300–699 becomes 486. For example, 603 stays 603, while 200
                // and 0 become 486.
                const int code = rejectCode(sipCode);
                nua_respond(session_.handle, code, siptext::StatusPhrase(code, "Rejected"), TAG_END());
            } else {
                nua_bye(session_.handle, TAG_END());
            }
        } else if (session_.answered) {
            nua_bye(session_.handle, TAG_END());
        } else {
            // An unanswered outgoing INVITE is cancelled, and the flag records that the cancel
            // came from this side.
            session_.cancelledByUs = true;
            nua_cancel(session_.handle, TAG_END());
        }
        return true;
    }
    // No session ever began (the INVITE was never sent): the end is reported here. A session that has
    // ended already reported it.
    if (session_.dialogSetId == 0 && !session_.terminated)
        Notify(&ICallListener::OnEnded);
    return true;
}

bool CallImpl::Redirect(const char* target)
{
    // A null target is posted as an empty string.
    if (PostIfOffDialogThread(this, &ICall::Redirect, target ? target : ""))
        return true;
    if (!session_.handle || !session_.incoming || session_.terminated || GetState() != CallStateIncoming
        || line_.IsNullOrInvalid() || !target)
        return false;
    // The 302 points at the line's address for the target, in angle brackets.
    const std::string contact = "<" + line_->MakeTargetAddress(target).uri.ToString() + ">";
    nua_respond(session_.handle, SIP_302_MOVED_TEMPORARILY, SIPTAG_CONTACT_STR(contact.c_str()), TAG_END());
    return true;
}

bool CallImpl::Hold()
{
    if (PostIfOffDialogThread(this, &ICall::Hold))
        return true;
    if (GetState() != CallStateConnected)
        return false;
    // Hold is allowed only from Connected. The state changes before the re-offer is sent.
    SetState(CallStateHolding);
    SendReoffer();
    return true;
}

bool CallImpl::Unhold()
{
    if (PostIfOffDialogThread(this, &ICall::Unhold))
        return true;
    if (GetState() != CallStateLocalHeld)
        return false;
    // Unhold is allowed only from LocalHeld; the call then moves to Resuming.
    SetState(CallStateResuming);
    SendReoffer();
    return true;
}

void CallImpl::SessionEnded()
{
    session_.handle = nullptr;
    session_.terminated = true;
    session_.reofferOut = false;
    // Queued requests are dropped under their own lock, since they can no longer go out on this
    // session.
    std::lock_guard<std::mutex> guard(requestLock_);
    pendingRequests_.clear();
}

std::string CallImpl::ContactHeader()
{
    SipUri contact;
    contact.user = Params().user;
    // A host and port from the profile take precedence. Otherwise the stack's local address
    // towards the first hop is used, with the TLS port when the contact transport is "tls". With
    // neither, the host stays empty.
    if (auto own = profile_->OverrideHostAndPort()) {
        contact.host = own->host;
        contact.port = own->port;
    } else if (Stack* stack = CurrentStack()) {
        contact.host = stack->LocalAddressTowards(FirstHopHost(*profile_));
        contact.port = profile_->ContactTransport() == "tls" ? stack->TlsPort() : stack->SipPort();
    }
    const std::string transport = profile_->ContactTransport();
    if (!transport.empty())
        contact.params = "transport=" + transport;
    return "<" + contact.ToString() + ">";
}
