/*
 * Keeps, for each watched user, the handles of the subscriptions made to that user, and turns
 * accepted NOTIFY bodies into events for the line's listener. Subscribe builds a CPAppDlgSet on a
 * profile made from the line's and fills its SUBSCRIBE request. It hands the set to the base
 * handler's Start and records the returned handle under the user. Unsubscribe picks the line's
 * first live handle, takes it out of the map and asks the base to End it. When the base reports an
 * end, onTerminated forgets the handle and tells the listener. NOTIFYs reach the virtual
 * ProcessNotify: presence reports PIDF tuples, and ClientMWIImpl checks the content type and
 * reports message counts.
 */
#include "engine/sip/ClientPresenceImpl.h"

#include "common/SipNameAddress.h"
#include "engine/api/ILineListener.h"
#include "engine/sip/MessageSummary.h"
#include "engine/sip/PresenceRecord.h"
#include "engine/sip/SipMessageText.h"
#include "engine/sip/Stack.h"
#include "engine/sip/SubscriptionRoute.h"

#include <algorithm>
#include <cstring>

using MTObjects::THolder;

// The base is built first, so `l` still holds the line when its profile is created; only
// afterwards is it moved into `line`.
CPAppDlgSet::CPAppDlgSet(ClientPresenceImpl& owner, THolder<ISIPLine> l, std::string u)
    : ClientSubscription(owner, l->CreateUserProfile()), user(std::move(u)), line(std::move(l))
{
}

ClientPresenceImpl::ClientPresenceImpl(Stack& stack, std::string event, std::string accept)
    : ClientSubscriptionHandler(stack), event_(std::move(event)), accept_(std::move(accept))
{
}

CPAppDlgSet* ClientPresenceImpl::LiveSet(SubscriptionHandle id, const ISIPLine* line) const
{
    // Every subscription this handler starts is a CPAppDlgSet.
    auto* set = static_cast<CPAppDlgSet*>(Find(id));
    // A handle counts only while the base still holds it, it is not ending, and its line is the
    // very same object (pointer comparison).
    return set && !set->Ending() && set->line.Get() == line ? set : nullptr;
}

bool ClientPresenceImpl::IsSubscribed(const std::string& user, const ISIPLine* line) const
{
    auto entry = subscriptions_.find(user);
    if (entry == subscriptions_.end())
        return false;
    // A user's list may hold handles of other lines or of ending sets; one live set of this line
    // is enough.
    return std::any_of(entry->second.begin(), entry->second.end(),
        [&](SubscriptionHandle id) { return LiveSet(id, line) != nullptr; });
}

void ClientPresenceImpl::Subscribe(THolder<ISIPLine> line, const std::string& user, int seconds, bool useTcp)
{
    // A second Subscribe for a user the line already watches does nothing while the first set is
    // live.
    if (IsShutDown() || line.IsNullOrInvalid() || IsSubscribed(user, line.Get()))
        return;
    auto set = std::make_unique<CPAppDlgSet>(*this, line, user);
    UserProfile& profile = *set->GetUserProfile();
    // With no outbound proxy the SUBSCRIBE goes straight to the watched user's address.
    const auto lineProxy = profile.OutboundProxy();
    // Only the set's own profile is changed; with a proxy, subscription::Proxy rebuilds it with
    // the useTcp choice.
    if (lineProxy)
        profile.SetOutboundProxy(subscription::Proxy(*lineProxy, useTcp));
    const auto proxy = profile.OutboundProxy();
    SubscribeRequest& request = set->request;
    request.target = profile.DefaultFrom();
    request.target.uri.user = sipEscapedUser(user);
    request.requestUri = subscription::RequestUri(request.target.uri, proxy ? &*proxy : nullptr);
    request.event = event_;
    request.accept = accept_;
    // A negative duration is sent as 0.
    request.seconds = std::max(0, seconds);
    // Start returns null when it is shut down, has no user agent, or could not send; the set is
    // then destroyed and nothing enters the map.
    if (ClientSubscription* started = Start(std::move(set)))
        subscriptions_[user].push_back(started->Id());
}

void ClientPresenceImpl::Unsubscribe(const std::string& user, THolder<ISIPLine> line)
{
    auto entry = subscriptions_.find(user);
    if (entry == subscriptions_.end())
        return;
    std::list<SubscriptionHandle>& ids = entry->second;
    auto chosen = std::find_if(
        ids.begin(), ids.end(), [&](SubscriptionHandle id) { return LiveSet(id, line.Get()) != nullptr; });
    if (chosen == ids.end())
        return;
    // The handle leaves the list before End because End may destroy the set at once; `set` must
    // not be used after that call.
    CPAppDlgSet& set = *LiveSet(*chosen, line.Get());
    ids.erase(chosen);
    if (ids.empty())
        subscriptions_.erase(entry);
    End(set);
}

void ClientPresenceImpl::Shutdown()
{
    ClientSubscriptionHandler::Shutdown();
    // The base drops its sets without calling onTerminated, so the map would otherwise keep
    // handles that no longer exist.
    subscriptions_.clear();
}

void ClientPresenceImpl::Forget(const CPAppDlgSet& set)
{
    auto entry = subscriptions_.find(set.user);
    if (entry == subscriptions_.end())
        return;
    // Removes every copy of the handle; a handle that is already gone (Unsubscribe took it out)
    // changes nothing.
    entry->second.remove(set.Id());
    if (entry->second.empty())
        subscriptions_.erase(entry);
}

void ClientPresenceImpl::onTerminated(ClientSubscription& subscription)
{
    auto& set = static_cast<CPAppDlgSet&>(subscription);
    Forget(set);
    if (THolder<ILineListener> listener = set.Listener())
        listener->OnSubscriptionTerminated(set.user.c_str());
}

void ClientPresenceImpl::onUpdate(ClientSubscription& subscription, const NuaEvent& notify)
{
    ProcessNotify(static_cast<CPAppDlgSet&>(subscription), notify);
}

void ClientPresenceImpl::ProcessNotify(CPAppDlgSet& set, const NuaEvent& event)
{
    THolder<ILineListener> listener = set.Listener();
    auto body = BodyOf(event.sip);
    if (!listener || !body)
        return;
    // The whole document is read before the first event: a document that does not read raises none.
    auto document = ReadPidf(*body);
    if (!document)
        return;
    // Every tuple of one NOTIFY carries that NOTIFY's CSeq number, or 0 when it has none.
    const std::int64_t sequence = event.sip->sip_cseq ? event.sip->sip_cseq->cs_seq : 0;
    for (const PidfTuple& tuple : document->tuples) {
        const PresenceTuple record = PresenceTupleOf(tuple, sequence);
        listener->OnPresenceTuple(&record);
    }
    // Sent after the last tuple, even for a document with no tuples.
    listener->OnPresenceUpdateDone();
}

ClientMWIImpl::ClientMWIImpl(Stack& stack)
    : ClientPresenceImpl(stack, "message-summary", "application/simple-message-summary")
{
}

void ClientMWIImpl::ProcessNotify(CPAppDlgSet& set, const NuaEvent& event)
{
    THolder<ILineListener> listener = set.Listener();
    auto body = BodyOf(event.sip);
    const sip_content_type_t* type = event.sip->sip_content_type;
    // The body type is compared as written, byte for byte.
    if (!listener || !body || body->size() > siptext::kMaxBodyBytes || !type || !type->c_type
        || std::strcmp(type->c_type, "application/simple-message-summary") != 0)
        return;
    // A summary that does not read reports nothing.
    if (auto summary = ReadMessageSummary(*body))
        listener->OnMessageWaiting(summary->newCount, summary->oldCount);
}
