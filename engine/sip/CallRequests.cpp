// The requests of a call that carry no SDP decision: the first INVITE, REFER, DTMF and the INFO requests
// that go out one at a time, and the INFO requests received.

#include "engine/sip/CallImpl.h"

#include "common/SipNameAddress.h"

#include "engine/sip/DialogThread.h"
#include "engine/api/DtmfEvents.h"
#include "engine/sip/DumObjectCommand.h"
#include "engine/sip/AttachedDataImpl.h"
#include "engine/sip/ISHandler.h"
#include "engine/sip/InfoBodies.h"
#include "engine/sip/LineContact.h"
#include "engine/sip/StaleTryingWatcher.h"

#include <algorithm>

using MTObjects::THolder;

namespace {

// A text that may stand in a header: no line breaks, bounded.
bool headerSafe(const std::string& text)
{
    // Accepts at most 1024 bytes with no CR, LF or NUL, so the text cannot end the header it goes
    // into and start another one; an empty text passes.
    return text.size() <= 1024 && text.find_first_of("\r\n") == std::string::npos && text.find('\0') == std::string::npos;
}

// An INVITE on its way to the dialog thread. Dropped by the engine's stop, its call still ends, as the
// live calls do, so that its owner does not wait for it.
class QueuedInvite final : public DumCommand {
public:
    QueuedInvite(THolder<ISIPCall> call, std::unique_ptr<DumCommand> send) : call_(call), send_(std::move(send)) {}
    void executeCommand() override { send_->executeCommand(); }
    // Runs in place of executeCommand when the command is dropped: ISHandler::EndUnsent ends the
    // call that never sent its INVITE, unless the call holder is null or no longer valid.
    void Discard() override
    {
        if (!call_.IsNullOrInvalid())
            ISHandler::EndUnsent(*call_);
    }

private:
    THolder<ISIPCall> call_;
    std::unique_ptr<DumCommand> send_;
};

// The wrapper that Invite and InviteReplacing give PostWrappedIfOffDialogThread, so that a posted
// INVITE which is dropped still ends its call.
std::unique_ptr<DumCommand> queued(const THolder<ISIPCall>& call, std::unique_ptr<DumCommand> send)
{
    return std::make_unique<QueuedInvite>(call, std::move(send));
}

} // namespace

bool CallImpl::Invite(const char* to)
{
    // Off the dialog thread the call posts itself, wrapped by queued, and returns true at once, so
    // true here means posted rather than sent. A null target becomes an empty string on both
    // paths.
    if (PostWrappedIfOffDialogThread(queued, this, &ISIPCall::Invite, to ? to : ""))
        return true;
    return SendInvite(to ? to : "", "", true);
}

bool CallImpl::InviteReplacing(const char* to, const char* replaces)
{
    if (PostWrappedIfOffDialogThread(queued, this, &ISIPCall::InviteReplacing, to ? to : "", replaces ? replaces : ""))
        return true;
    return SendInvite(to ? to : "", replaces ? replaces : "", false);
}

bool CallImpl::SendInvite(const std::string& to, const std::string& replaces, bool setContactUser)
{
    ISHandler* handler = CurrentSessionHandler();
    // Refuses when this thread has no session handler, the line is missing, the call already has a
    // session handle (one INVITE per call), the call is hanging up, or replaces could break its
    // header.
    if (!handler || line_.IsNullOrInvalid() || session_.handle || hangingUp_ || !headerSafe(replaces))
        return false;
    const NameAddress target = line_->MakeTargetAddress(to);
    const std::string route = OutboundRoute(*profile_);
    // A failed CreateOutgoing returns false before any SDP is built or the version is bumped.
    if (!handler->CreateOutgoing(THolder<ISIPCall>(this), "<" + target.uri.ToString() + ">", route))
        return false;
    // Builds a fresh offer; BuildLocalSdp also advances sessionVersion_.
    const std::string body = BuildLocalSdp(true);
    const std::string from = profile_->DefaultFrom().ToString();
    // The contact names the line's user only on a plain INVITE; a replacing one leaves the user out.
    std::string contact = ContactHeader();
    if (!setContactUser) {
        SipUri uri;
        // A contact that does not parse as a SIP URI is sent unchanged, user included.
        if (SipUri::Parse(contact, uri)) {
            uri.user.clear();
            contact = "<" + uri.ToString() + ">";
        }
    }
    const std::string userAgent = profile_->UserAgent();
    // User-Agent and Replaces go out only when they are non-empty.
    nua_invite(session_.handle, SIPTAG_FROM_STR(from.c_str()), SIPTAG_CONTACT_STR(contact.c_str()),
        TAG_IF(!userAgent.empty(), SIPTAG_USER_AGENT_STR(userAgent.c_str())),
        TAG_IF(!replaces.empty(), SIPTAG_REPLACES_STR(replaces.c_str())),
        SIPTAG_CONTENT_TYPE_STR("application/sdp"), SIPTAG_PAYLOAD_STR(body.c_str()), TAG_END());
    StaleTryingWatcher::Arm(session_.dialogSetId);
    return true;
}

bool CallImpl::Refer(const char* target)
{
    // Does not post itself to the dialog thread; Transfer does that and then calls it. It needs an
    // established session, and a null target returns false.
    if (!target || line_.IsNullOrInvalid() || !SessionEstablished())
        return false;
    const std::string referTo = "<" + line_->MakeTargetAddress(target).uri.ToString() + ">";
    nua_refer(session_.handle, SIPTAG_REFER_TO_STR(referTo.c_str()), TAG_END());
    return true;
}

bool CallImpl::ReferWithReplaces(THolder<ICall> other)
{
    // Only another CallImpl can be the replaced call: dynamic_cast gives null for any other ICall,
    // and referring a call to itself is refused.
    auto* otherCall = other.IsNullOrInvalid() ? nullptr : dynamic_cast<CallImpl*>(other.Get());
    if (!otherCall || otherCall == this || !SessionEstablished() || !otherCall->SessionEstablished())
        return false;
    const InviteSessionState& theirs = otherCall->session_;
    if (theirs.remoteTarget.empty() || theirs.callId.empty() || !headerSafe(theirs.remoteTarget))
        return false;
    // The dialog as its other end knows it: their tag is the to-tag, ours the from-tag.
    const std::string replaces = theirs.callId + ";to-tag=" + theirs.remoteTag + ";from-tag=" + theirs.localTag;
    // For example, callId "abc", remoteTag "r1" and localTag "l1" give replaces
    // "abc;to-tag=r1;from-tag=l1". That value is escaped into the Replaces parameter of the other
    // call's remote target.
    const std::string referTo = "<" + theirs.remoteTarget + "?Replaces=" + sipPercentEscaped(replaces, "-._~") + ">";
    nua_refer(session_.handle, SIPTAG_REFER_TO_STR(referTo.c_str()), TAG_END());
    return true;
}

bool CallImpl::Transfer(const char* target)
{
    // From another thread the target is posted, with null turned into an empty string; on the
    // dialog thread Refer handles it.
    if (PostIfOffDialogThread(this, &ICall::Transfer, target ? target : ""))
        return true;
    return Refer(target);
}

bool CallImpl::TransferTo(THolder<ICall> other)
{
    if (PostIfOffDialogThread(this, &ICall::TransferTo, other))
        return true;
    return ReferWithReplaces(other);
}

bool CallImpl::SendDTMF(int event, int ms, int modes)
{
    if (PostIfOffDialogThread(this, &ICall::SendDTMF, event, ms, modes))
        return true;
    // Events outside 0 to kEventCount-1 are refused. The duration is clamped, so 50 ms becomes 100
    // and 8000 becomes 5000.
    if (event < 0 || event >= dtmf::kEventCount)
        return false;
    const int duration = std::clamp(ms, 100, 5000);
    // QueueDtmfRequest is always called with the caller's modes. When the SIP INFO bit is set, a
    // dtmf-relay INFO with the same event and duration also joins the INFO queue.
    QueueDtmfRequest(event, duration, modes);
    if (modes & dtmf::kModeSipInfo)
        QueuePendingRequest("application/dtmf-relay", info::DtmfRelayBody(event, duration));
    return true;
}

bool CallImpl::SendRecordRequest(bool on)
{
    if (PostIfOffDialogThread(this, &ICall::SendRecordRequest, on))
        return true;
    // One of the two fixed bodies that SendFrontRequest recognizes and repeats as a header.
    QueuePendingRequest("text/plain", on ? "Record: on" : "Record: off");
    return true;
}

bool CallImpl::SendAttachedData(THolder<IAttachedData> data)
{
    if (PostIfOffDialogThread(this, &ICall::SendAttachedData, data))
        return true;
    if (data.IsNullOrInvalid())
        return false;
    // The buffer is zeroed, so the body is empty if ToText writes nothing.
    char text[1024] = {};
    data->ToText(text, sizeof text);
    QueuePendingRequest("application/component-call-info", text);
    return true;
}

bool CallImpl::SendAttachedItem(const char* key, const char* value)
{
    // Not posted itself: the shared data object is taken under the shared lock here, and
    // SendAttachedData then posts to the dialog thread.
    if (!key || !value)
        return false;
    THolder<IAttachedData> data;
    {
        // The call's own data object is made on first use and shared by every copy of the record.
        MTObjects::SharedCriticalSectionLocker locker(SharedLock());
        if (callInfo_.attachedData.IsNullOrInvalid())
            CreateAttachedData(&callInfo_.attachedData);
        data = callInfo_.attachedData;
    }
    if (data.IsNullOrInvalid())
        return false;
    data->Set(key, value);
    return SendAttachedData(data);
}

bool CallImpl::QueuePendingRequest(const std::string& contentType, const std::string& body)
{
    // Keeps one INFO in flight at a time. A body is sent at once only when it is alone in the
    // queue; otherwise it waits for RunPendingRequests. The front entry stays queued while its
    // INFO is outstanding.
    bool sendNow = false;
    {
        std::lock_guard<std::mutex> guard(requestLock_);
        pendingRequests_.emplace_back(contentType, body);
        sendNow = pendingRequests_.size() == 1;
    }
    if (!sendNow)
        return true;
    // If the lone body cannot be sent, it is popped again so that it does not block every later
    // body, and false is returned.
    if (SendFrontRequest())
        return true;
    std::lock_guard<std::mutex> guard(requestLock_);
    if (!pendingRequests_.empty())
        pendingRequests_.pop_front();
    return false;
}

bool CallImpl::RunPendingRequests()
{
    {
        // Called once the outstanding INFO is finished. Its body, at the front, is removed and the
        // next body is sent. An empty queue also gives true.
        std::lock_guard<std::mutex> guard(requestLock_);
        if (pendingRequests_.empty())
            return true;
        pendingRequests_.pop_front();
    }
    // A body that can no longer go out is dropped and the next one tried.
    while (HasPendingRequest() && !SendFrontRequest()) {
        std::lock_guard<std::mutex> guard(requestLock_);
        if (!pendingRequests_.empty())
            pendingRequests_.pop_front();
    }
    return true;
}

bool CallImpl::HasPendingRequest()
{
    std::lock_guard<std::mutex> guard(requestLock_);
    return !pendingRequests_.empty();
}

bool CallImpl::SendFrontRequest()
{
    // Reads the front without removing it; the entry leaves the queue only through
    // RunPendingRequests or a failed send.
    if (!session_.handle || session_.terminated)
        return false;
    std::pair<std::string, std::string> front;
    {
        std::lock_guard<std::mutex> guard(requestLock_);
        if (pendingRequests_.empty())
            return false;
        front = pendingRequests_.front();
    }
    const auto& [contentType, body] = front;
    // A record request says it in a header too.
    std::string record;
    // Only the exact bodies SendRecordRequest makes get the header: body "Record: on" adds the
    // header "Record: on".
    if (contentType == "text/plain" && body == "Record: on")
        record = "Record: on";
    else if (contentType == "text/plain" && body == "Record: off")
        record = "Record: off";
    nua_info(session_.handle, SIPTAG_CONTENT_TYPE_STR(contentType.c_str()), SIPTAG_PAYLOAD_STR(body.c_str()),
        TAG_IF(!record.empty(), SIPTAG_HEADER_STR(record.c_str())), TAG_END());
    return true;
}

void CallImpl::OnInfo(const std::string& subtype, const std::string& body)
{
    if (auto event = info::DtmfEventOf(subtype, body)) {
        // When an INFO digit arrives, inband detection mode 2 is switched to 0. The listener hears
        // the event with the SIP INFO mode and a fixed duration of 200.
        if (GetInbandDtmfDetection() == 2)
            SetInbandDtmfDetection(0);
        THolder<ICallListener> listener = RTPCallImpl::GetListener();
        if (!listener.IsNullOrInvalid())
            listener->OnDTMF(THolder<ICall>(this), dtmf::kModeSipInfo, *event, 200);
        return;
    }
    // Other subtypes, and bodies over info::kMaxBodyBytes, are ignored.
    if (subtype != "component-call-info" || body.size() > info::kMaxBodyBytes)
        return;
    THolder<IAttachedData> data;
    // A new data object for each INFO, so the remote data replaces the previous set instead of
    // merging into it.
    CreateAttachedData(&data);
    if (data.IsNullOrInvalid())
        return;
    for (const auto& [key, value] : info::AttachedDataOf(body))
        data->Set(key.c_str(), value.c_str());
    CallInfo info;
    // The whole CallInfo record is read, changed and written back, then listeners get
    // OnCallInfoChanged.
    GetCallInfo(&info);
    info.remoteAttachedData = data;
    SetCallInfo(info);
    Notify(&ICallListener::OnCallInfoChanged);
}
