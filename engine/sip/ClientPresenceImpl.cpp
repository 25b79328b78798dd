#include "engine/sip/ClientPresenceImpl.h"

#include "common/SipNameAddress.h"
#include "engine/api/ILine.h"
#include "engine/api/ILineListener.h"
#include "engine/sip/LineContact.h"
#include "engine/sip/MessageSummary.h"
#include "engine/sip/PresenceRecord.h"
#include "engine/sip/SipMessageText.h"
#include "engine/sip/Stack.h"
#include "engine/sip/SubscriptionRoute.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

using MTObjects::THolder;

namespace {

// The longest wait that still fits the stack's timer in milliseconds.
constexpr unsigned long kMaxRetrySeconds = 4294967;

// After the notifier has taken an un-SUBSCRIBE, its last NOTIFY is awaited this long at most.
constexpr unsigned kFinalNotifyWaitMs = 32000;

std::optional<std::string_view> bodyOf(const sip_t* sip)
{
    const sip_payload_t* payload = sip ? sip->sip_payload : nullptr;
    if (!payload || !payload->pl_data || payload->pl_len == 0)
        return std::nullopt;
    return std::string_view(payload->pl_data, payload->pl_len);
}

// A notifier that deactivates a subscription, or puts it on probation, wants it made again: sofia-sip
// subscribes again by itself.
bool resubscribedByStack(const sip_t* sip)
{
    const sip_subscription_state_t* state = sip ? sip->sip_subscription_state : nullptr;
    const char* reason = state ? state->ss_reason : nullptr;
    return reason && (strcasecmp(reason, "deactivated") == 0 || strcasecmp(reason, "probation") == 0);
}

} // namespace

CPAppDlgSet::CPAppDlgSet(ClientPresenceImpl& o, SubscriptionHandle i, THolder<ISIPLine> l, std::string u)
    : owner(o), id(i), user(std::move(u)), line(std::move(l)), profile_(line->CreateUserProfile())
{
}

CPAppDlgSet::~CPAppDlgSet()
{
    if (handle) {
        nua_handle_bind(handle, nullptr);
        nua_handle_destroy(handle);
    }
}

void CPAppDlgSet::OnNuaEvent(const NuaEvent& event) { owner.OnEvent(*this, event); }

THolder<ILineListener> CPAppDlgSet::Listener() const
{
    THolder<ILine> asLine;
    if (!line.IsNullOrInvalid())
        line->GetLine(&asLine);
    THolder<ILineListener> listener;
    if (!asLine.IsNullOrInvalid())
        asLine->GetListener(&listener);
    return listener.IsNullOrInvalid() ? THolder<ILineListener>() : listener;
}

ClientPresenceImpl::ClientPresenceImpl(Stack& stack, std::string event, std::string accept)
    : stack_(stack), event_(std::move(event)), accept_(std::move(accept))
{
}

ClientPresenceImpl::~ClientPresenceImpl() { Shutdown(); }

bool ClientPresenceImpl::IsRetried(int status, bool hasRetryAfter)
{
    if (status == 408)
        return true;
    static constexpr int kLater[] = {480, 486, 500, 503, 600, 603};
    return hasRetryAfter && std::find(std::begin(kLater), std::end(kLater), status) != std::end(kLater);
}

bool ClientPresenceImpl::IsSubscribed(const std::string& user, const ISIPLine* line) const
{
    auto entry = subscriptions_.find(user);
    if (entry == subscriptions_.end())
        return false;
    return std::any_of(entry->second.begin(), entry->second.end(), [&](SubscriptionHandle id) {
        auto set = all_.find(id);
        return set != all_.end() && !set->second->ending && set->second->line.Get() == line;
    });
}

void ClientPresenceImpl::Subscribe(THolder<ISIPLine> line, const std::string& user, int seconds, bool useTcp)
{
    if (shutDown_ || line.IsNullOrInvalid() || !stack_.Nua() || IsSubscribed(user, line.Get()))
        return;
    const SubscriptionHandle id = nextId_++;
    auto owned = std::make_unique<CPAppDlgSet>(*this, id, line, user);
    CPAppDlgSet& set = *owned;
    set.seconds = std::max(0, seconds);
    auto profile = set.GetUserProfile();
    // With no outbound proxy the SUBSCRIBE goes straight to the watched user's address.
    if (auto proxy = profile->OutboundProxy())
        profile->SetOutboundProxy(subscription::Proxy(*proxy, useTcp));
    all_[id] = std::move(owned);
    subscriptions_[user].push_back(id);
    if (!SendSubscribe(set)) {
        Forget(set);
        all_.erase(id);
    }
}

bool ClientPresenceImpl::SendSubscribe(CPAppDlgSet& set)
{
    const UserProfile& profile = *set.GetUserProfile();
    const NameAddress from = profile.DefaultFrom();
    NameAddress target = from;
    target.uri.user = sipEscapedUser(set.user);
    if (!set.handle) {
        const std::string route = OutboundRoute(profile);
        set.handle = nua_handle(stack_.Nua(), &set, SIPTAG_TO_STR(target.ToString().c_str()),
            TAG_IF(!route.empty(), NUTAG_INITIAL_ROUTE_STR(route.c_str())), TAG_END());
        if (!set.handle)
            return false;
    }
    const auto proxy = profile.OutboundProxy();
    const std::string requestUri = subscription::RequestUri(target.uri, proxy ? &*proxy : nullptr).ToString();
    const std::string contact = "<" + LineContact(profile, stack_).ToString() + ">";
    const std::string userAgent = profile.UserAgent();
    const std::string expires = std::to_string(set.seconds);
    nua_subscribe(set.handle,
        NUTAG_URL(requestUri.c_str()),
        SIPTAG_FROM_STR(from.ToString().c_str()),
        SIPTAG_CONTACT_STR(contact.c_str()),
        TAG_IF(!userAgent.empty(), SIPTAG_USER_AGENT_STR(userAgent.c_str())),
        SIPTAG_EVENT_STR(event_.c_str()),
        SIPTAG_ACCEPT_STR(accept_.c_str()),
        SIPTAG_EXPIRES_STR(expires.c_str()),
        TAG_END());
    set.subscribed = true;
    return true;
}

void ClientPresenceImpl::Unsubscribe(const std::string& user, THolder<ISIPLine> line)
{
    auto entry = subscriptions_.find(user);
    if (entry == subscriptions_.end())
        return;
    std::list<SubscriptionHandle>& ids = entry->second;
    auto chosen = std::find_if(ids.begin(), ids.end(), [&](SubscriptionHandle id) {
        auto set = all_.find(id);
        return set != all_.end() && !set->second->ending && set->second->line.Get() == line.Get();
    });
    if (chosen == ids.end())
        return;
    const SubscriptionHandle id = *chosen;
    ids.erase(chosen);
    if (ids.empty())
        subscriptions_.erase(entry);
    CPAppDlgSet& set = *all_[id];
    set.ending = true;
    if (!set.subscribed || !set.handle) {
        // Only waiting to be retried: nothing is out, nothing to confirm.
        all_.erase(id);
        return;
    }
    nua_unsubscribe(set.handle, TAG_END());
}

void ClientPresenceImpl::Shutdown()
{
    shutDown_ = true;
    for (auto& [id, set] : all_) {
        // The user agent's shutdown unsubscribes what is still subscribed: those handles stay for it.
        if (set->handle && set->subscribed) {
            nua_handle_bind(set->handle, nullptr);
            set->handle = nullptr;
        }
    }
    all_.clear();
    subscriptions_.clear();
}

void ClientPresenceImpl::OnEvent(CPAppDlgSet& set, const NuaEvent& event)
{
    switch (event.event) {
    case nua_r_subscribe:
        OnSubscribeAnswer(set, event);
        break;
    case nua_r_unsubscribe:
        if (event.status < 200 || (ClientAuthMgr::IsChallenge(event.status)
                && ClientAuthMgr::Answer(event.handle, event.sip, event.status, *set.GetUserProfile(), set.auth)))
            break;
        if (event.status >= 300) {
            Terminated(set.id);
        } else {
            const SubscriptionHandle id = set.id;
            stack_.PostDelayed([this, id] { Terminated(id); }, kFinalNotifyWaitMs);
        }
        break;
    case nua_i_notify:
        OnNotify(set, event);
        break;
    default:
        break;
    }
}

void ClientPresenceImpl::OnSubscribeAnswer(CPAppDlgSet& set, const NuaEvent& event)
{
    const int status = event.status;
    if (status < 200)
        return;
    if (ClientAuthMgr::IsChallenge(status)
        && ClientAuthMgr::Answer(event.handle, event.sip, status, *set.GetUserProfile(), set.auth))
        return;
    set.auth = ClientAuthMgr::State {};
    if (status < 300)
        return; // the NOTIFYs tell the rest
    set.subscribed = false;
    const sip_retry_after_t* retryAfter = event.sip ? event.sip->sip_retry_after : nullptr;
    if (set.ending || !IsRetried(status, retryAfter != nullptr)) {
        Terminated(set.id);
        return;
    }
    const unsigned long offered = retryAfter ? std::min<unsigned long>(retryAfter->af_delta, kMaxRetrySeconds) : 0;
    const unsigned delay = static_cast<unsigned>(RetrySeconds(static_cast<int>(offered))) * 1000U;
    const SubscriptionHandle id = set.id;
    stack_.PostDelayed([this, id] { Retry(id); }, delay);
}

void ClientPresenceImpl::OnNotify(CPAppDlgSet& set, const NuaEvent& event)
{
    // sofia-sip has answered a NOTIFY of a subscription it knows; any other is accepted here.
    if (event.status < 200)
        nua_respond(event.handle, SIP_200_OK, NUTAG_WITH_THIS(stack_.Nua()), TAG_END());
    int substate = -1;
    tl_gets(event.tags, NUTAG_SUBSTATE_REF(substate), TAG_END());
    if (substate == nua_substate_terminated) {
        if (!set.ending && resubscribedByStack(event.sip))
            return;
        Terminated(set.id);
        return;
    }
    if (!set.ending)
        ProcessNotify(set, event);
}

void ClientPresenceImpl::Retry(SubscriptionHandle id)
{
    auto found = all_.find(id);
    if (shutDown_ || found == all_.end() || found->second->ending || found->second->subscribed)
        return;
    if (!SendSubscribe(*found->second))
        Terminated(id);
}

void ClientPresenceImpl::Forget(const CPAppDlgSet& set)
{
    auto entry = subscriptions_.find(set.user);
    if (entry == subscriptions_.end())
        return;
    entry->second.remove(set.id);
    if (entry->second.empty())
        subscriptions_.erase(entry);
}

void ClientPresenceImpl::Terminated(SubscriptionHandle id)
{
    auto found = all_.find(id);
    if (found == all_.end())
        return;
    std::unique_ptr<CPAppDlgSet> set = std::move(found->second);
    all_.erase(found);
    Forget(*set);
    if (THolder<ILineListener> listener = set->Listener())
        listener->OnSubscriptionTerminated(set->user.c_str());
}

void ClientPresenceImpl::ProcessNotify(CPAppDlgSet& set, const NuaEvent& event)
{
    THolder<ILineListener> listener = set.Listener();
    auto body = bodyOf(event.sip);
    if (!listener || !body)
        return;
    // The whole document is read before the first event: a document that does not read raises none.
    auto document = ReadPidf(*body);
    if (!document)
        return;
    const std::int64_t sequence = event.sip->sip_cseq ? event.sip->sip_cseq->cs_seq : 0;
    for (const PidfTuple& tuple : document->tuples) {
        const PresenceTuple record = PresenceTupleOf(tuple, sequence);
        listener->OnPresenceTuple(&record);
    }
    listener->OnPresenceUpdateDone();
}

ClientMWIImpl::ClientMWIImpl(Stack& stack)
    : ClientPresenceImpl(stack, "message-summary", "application/simple-message-summary")
{
}

void ClientMWIImpl::ProcessNotify(CPAppDlgSet& set, const NuaEvent& event)
{
    THolder<ILineListener> listener = set.Listener();
    auto body = bodyOf(event.sip);
    const sip_content_type_t* type = event.sip->sip_content_type;
    // The body type is compared as written, byte for byte.
    if (!listener || !body || body->size() > siptext::kMaxBodyBytes || !type || !type->c_type
        || std::strcmp(type->c_type, "application/simple-message-summary") != 0)
        return;
    if (auto summary = ReadMessageSummary(*body))
        listener->OnMessageWaiting(summary->newCount, summary->oldCount);
}
