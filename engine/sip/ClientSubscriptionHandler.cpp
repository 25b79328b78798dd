/*
 * Runs the SUBSCRIBE dialogs of event subscriptions over sofia-sip's nua. Start gives each
 * subscription an id, stores it in all_ (which owns it) and sends the SUBSCRIBE. The handle is
 * bound to the subscription, so every nua event for it comes back through OnEvent. A final
 * SUBSCRIBE answer is either answered with credentials, accepted quietly, retried later, or ends
 * the subscription. NOTIFYs go to the subclass's onUpdate, and a terminated substate ends the
 * subscription. End sends an un-SUBSCRIBE whose answer, or a later timer, leads to Terminated,
 * which removes the subscription and calls onTerminated. Timers capture only the id, so each
 * callback looks it up again and does nothing once it is gone.
 */
#include "engine/sip/ClientSubscriptionHandler.h"

#include "engine/sip/LineContact.h"
#include "engine/sip/Stack.h"

#include <algorithm>
#include <iterator>
#include <strings.h>

namespace {

// The longest wait that still fits the stack's timer in milliseconds.
constexpr unsigned long kMaxRetrySeconds = 4294967;

// After the notifier has taken an un-SUBSCRIBE, its last NOTIFY is awaited this long at most.
constexpr unsigned kFinalNotifyWaitMs = 32000;

// A notifier that deactivates a subscription, or puts it on probation, wants it made again: sofia-sip
// subscribes again by itself.
bool resubscribedByStack(const sip_t* sip)
{
    // A missing Subscription-State or reason counts as not resubscribed; the reason is compared
    // case-insensitively.
    const sip_subscription_state_t* state = sip ? sip->sip_subscription_state : nullptr;
    const char* reason = state ? state->ss_reason : nullptr;
    return reason && (strcasecmp(reason, "deactivated") == 0 || strcasecmp(reason, "probation") == 0);
}

} // namespace

ClientSubscription::ClientSubscription(ClientSubscriptionHandler& owner, std::shared_ptr<UserProfile> profile)
    : owner_(owner), profile_(std::move(profile))
{
}

ClientSubscription::~ClientSubscription()
{
    // The handle is unbound first, so no later nua event can reach this object once it is freed.
    if (handle_) {
        nua_handle_bind(handle_, nullptr);
        nua_handle_destroy(handle_);
    }
}

void ClientSubscription::OnNuaEvent(const NuaEvent& event) { owner_.OnEvent(*this, event); }

ClientSubscriptionHandler::ClientSubscriptionHandler(Stack& stack) : stack_(stack) {}

ClientSubscriptionHandler::~ClientSubscriptionHandler() { ClientSubscriptionHandler::Shutdown(); }

bool ClientSubscriptionHandler::IsRetried(int status, bool hasRetryAfter)
{
    // A 408 is always retried. The other listed statuses are retried only with a Retry-After: a
    // 503 without one ends the subscription.
    if (status == 408)
        return true;
    static constexpr int kLater[] = {480, 486, 500, 503, 600, 603};
    return hasRetryAfter && std::find(std::begin(kLater), std::end(kLater), status) != std::end(kLater);
}

std::optional<std::string_view> ClientSubscriptionHandler::BodyOf(const sip_t* sip)
{
    const sip_payload_t* payload = sip ? sip->sip_payload : nullptr;
    // An empty payload is treated like no payload.
    if (!payload || !payload->pl_data || payload->pl_len == 0)
        return std::nullopt;
    return std::string_view(payload->pl_data, payload->pl_len);
}

ClientSubscription* ClientSubscriptionHandler::Find(SubscriptionHandle id) const
{
    auto found = all_.find(id);
    return found == all_.end() ? nullptr : found->second.get();
}

ClientSubscription* ClientSubscriptionHandler::Start(std::unique_ptr<ClientSubscription> subscription)
{
    // On every null return the subscription is destroyed with the unique_ptr.
    if (shutDown_ || !subscription || !stack_.Nua())
        return nullptr;
    const SubscriptionHandle id = nextId_++;
    subscription->id_ = id;
    ClientSubscription& started = *subscription;
    all_[id] = std::move(subscription);
    // A failed send erases the entry, destroying the subscription before the caller sees null.
    if (!SendSubscribe(started)) {
        all_.erase(id);
        return nullptr;
    }
    return &started;
}

bool ClientSubscriptionHandler::SendSubscribe(ClientSubscription& subscription)
{
    const UserProfile& profile = *subscription.GetUserProfile();
    const SubscribeRequest& request = subscription.request;
    // A retry reuses the handle made by the first send; a new one is created only when none exists
    // yet.
    if (!subscription.handle_) {
        const std::string route = OutboundRoute(profile);
        subscription.handle_ = nua_handle(stack_.Nua(), &subscription, SIPTAG_TO_STR(request.target.ToString().c_str()),
            TAG_IF(!route.empty(), NUTAG_INITIAL_ROUTE_STR(route.c_str())), TAG_END());
        if (!subscription.handle_)
            return false;
    }
    const std::string requestUri = request.requestUri.ToString();
    const std::string from = profile.DefaultFrom().ToString();
    const std::string contact = "<" + LineContact(profile, stack_).ToString() + ">";
    const std::string userAgent = profile.UserAgent();
    const std::string expires = std::to_string(request.seconds);
    const bool withBody = !request.body.empty();
    // The tag values point into the local strings above, which live until this call returns.
    nua_subscribe(subscription.handle_,
        NUTAG_URL(requestUri.c_str()),
        SIPTAG_FROM_STR(from.c_str()),
        SIPTAG_CONTACT_STR(contact.c_str()),
        TAG_IF(!userAgent.empty(), SIPTAG_USER_AGENT_STR(userAgent.c_str())),
        SIPTAG_EVENT_STR(request.event.c_str()),
        TAG_IF(!request.accept.empty(), SIPTAG_ACCEPT_STR(request.accept.c_str())),
        SIPTAG_EXPIRES_STR(expires.c_str()),
        TAG_IF(withBody, SIPTAG_CONTENT_TYPE_STR(request.contentType.c_str())),
        TAG_IF(withBody, SIPTAG_PAYLOAD_STR(request.body.c_str())),
        TAG_END());
    // Set when the request is handed to nua, not when it is answered; a final failure clears it.
    subscription.subscribed_ = true;
    return true;
}

void ClientSubscriptionHandler::End(ClientSubscription& subscription)
{
    subscription.ending_ = true;
    // The subscription is erased here without onTerminated, so a pending Retry finds nothing.
    if (!subscription.subscribed_ || !subscription.handle_) {
        // Only waiting to be retried: nothing is out, nothing to confirm.
        all_.erase(subscription.Id());
        return;
    }
    nua_unsubscribe(subscription.handle_, TAG_END());
}

void ClientSubscriptionHandler::Shutdown()
{
    shutDown_ = true;
    for (auto& [id, subscription] : all_) {
        // The user agent's shutdown unsubscribes what is still subscribed: those handles stay for it.
        if (subscription->handle_ && subscription->subscribed_) {
            nua_handle_bind(subscription->handle_, nullptr);
            subscription->handle_ = nullptr;
        }
    }
    // No onTerminated is called for any of them.
    all_.clear();
}

void ClientSubscriptionHandler::OnEvent(ClientSubscription& subscription, const NuaEvent& event)
{
    switch (event.event) {
    case nua_r_subscribe:
        OnSubscribeAnswer(subscription, event);
        break;
    case nua_r_unsubscribe:
        // A provisional answer, or a challenge answered with credentials, waits for the next
        // answer.
        if (event.status < 200
            || (ClientAuthMgr::IsChallenge(event.status)
                && ClientAuthMgr::Answer(event.handle, event.sip, event.status, *subscription.GetUserProfile(),
                    subscription.auth_)))
            break;
        // An error ends at once. After a 2xx the final NOTIFY gets up to 32 s; if it ends the
        // subscription first, the timer's Terminated finds nothing.
        if (event.status >= 300) {
            Terminated(subscription.Id());
        } else {
            const SubscriptionHandle id = subscription.Id();
            stack_.PostDelayed([this, id] { Terminated(id); }, kFinalNotifyWaitMs);
        }
        break;
    case nua_i_notify:
        OnNotify(subscription, event);
        break;
    default:
        break;
    }
}

void ClientSubscriptionHandler::OnSubscribeAnswer(ClientSubscription& subscription, const NuaEvent& event)
{
    const int status = event.status;
    if (status < 200)
        return;
    if (ClientAuthMgr::IsChallenge(status)
        && ClientAuthMgr::Answer(event.handle, event.sip, status, *subscription.GetUserProfile(), subscription.auth_))
        return;
    subscription.auth_ = ClientAuthMgr::State {};
    if (status < 300)
        return; // the NOTIFYs tell the rest
    subscription.subscribed_ = false;
    const sip_retry_after_t* retryAfter = event.sip ? event.sip->sip_retry_after : nullptr;
    // An ending subscription is never retried.
    if (subscription.ending_ || !IsRetried(status, retryAfter != nullptr)) {
        Terminated(subscription.Id());
        return;
    }
    // A huge Retry-After is clamped: 5000000 becomes 4294967 before RetrySeconds sees it; without
    // the header 0 is passed.
    const unsigned long offered = retryAfter ? std::min<unsigned long>(retryAfter->af_delta, kMaxRetrySeconds) : 0;
    const unsigned delay = static_cast<unsigned>(RetrySeconds(static_cast<int>(offered))) * 1000U;
    const SubscriptionHandle id = subscription.Id();
    stack_.PostDelayed([this, id] { Retry(id); }, delay);
}

void ClientSubscriptionHandler::OnNotify(ClientSubscription& subscription, const NuaEvent& event)
{
    // sofia-sip has answered a NOTIFY of a subscription it knows; any other is accepted here.
    if (event.status < 200)
        nua_respond(event.handle, SIP_200_OK, NUTAG_WITH_THIS(stack_.Nua()), TAG_END());
    // Stays -1 when the tag is absent, so such a NOTIFY never ends the subscription.
    int substate = -1;
    tl_gets(event.tags, NUTAG_SUBSTATE_REF(substate), TAG_END());
    const SubscriptionHandle id = subscription.Id();
    // A final NOTIFY may carry a last summary or last tuples: they are reported before the end.
    if (!subscription.ending_)
        onUpdate(subscription, event);
    if (substate != nua_substate_terminated)
        return;
    // The listener may have ended the subscription meanwhile.
    ClientSubscription* still = Find(id);
    // An ending subscription always ends here. A live one deactivated or put on probation is left
    // for the stack's resubscription.
    if (!still || (!still->ending_ && resubscribedByStack(event.sip)))
        return;
    Terminated(id);
}

void ClientSubscriptionHandler::Retry(SubscriptionHandle id)
{
    ClientSubscription* subscription = Find(id);
    // subscribed_ already set means another send is out, so this retry is dropped.
    if (shutDown_ || !subscription || subscription->ending_ || subscription->subscribed_)
        return;
    if (!SendSubscribe(*subscription))
        Terminated(id);
}

void ClientSubscriptionHandler::Terminated(SubscriptionHandle id)
{
    auto found = all_.find(id);
    if (found == all_.end())
        return;
    // Moved out before erasing, so the object outlives the onTerminated call (which no longer
    // finds it through Find) and is destroyed when this method returns.
    std::unique_ptr<ClientSubscription> subscription = std::move(found->second);
    all_.erase(found);
    onTerminated(*subscription);
}
