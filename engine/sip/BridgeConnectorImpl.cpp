#include "engine/sip/BridgeConnectorImpl.h"

#include "engine/api/ILineListener.h"
#include "engine/sip/LineListenerOf.h"
#include "engine/sip/PidfReader.h"
#include "engine/sip/TunnelCommandBody.h"

using MTObjects::THolder;

namespace {

const char* const kDefaultHost = "127.0.0.1";
const char* const kPidfType = "application/pidf+xml";
// The subscription asks for a minute; sofia-sip refreshes it between 15 and 45 seconds into each grant.
constexpr int kSubscriptionSeconds = 60;
// Longer tuple contacts are not read as a SIP URI.
constexpr std::size_t kMaxContactBytes = 1024;

// A subscription of the bridge knows the tunnel it was made for, also after a further command has
// replaced it.
class TunnelSubscription final : public ClientSubscription {
public:
    TunnelSubscription(ClientSubscriptionHandler& owner, std::shared_ptr<UserProfile> profile, const TunnelRecord* key)
        : ClientSubscription(owner, std::move(profile)), tunnel(key)
    {
    }

    const TunnelRecord* const tunnel;
};

// Whether the URI reads back as itself: a host with blanks, quotes, brackets, parameters or line ends in
// it would otherwise change the headers of the SUBSCRIBE it goes into.
bool readsBackAsItself(const SipUri& uri)
{
    SipUri parsed;
    return SipUri::Parse(uri.ToString(), parsed) && parsed.user == uri.user && parsed.host == uri.host
        && parsed.port == uri.port && parsed.params.empty();
}

} // namespace

CBCAppDlgSet::CBCAppDlgSet(const TunnelRecord* k, const TunnelRecord& r, THolder<ISIPLine> l)
    : key(k), record(r), line(std::move(l)), profile_(std::make_shared<UserProfile>(*line->CreateUserProfile()))
{
}

BridgeConnectorImpl::BridgeConnectorImpl(Stack& stack) : ClientSubscriptionHandler(stack) {}

void BridgeConnectorImpl::SendCommand(THolder<ISIPLine> line, std::string host, int port, const TunnelRecord* key,
    const TunnelRecord& record)
{
    if (IsShutDown() || line.IsNullOrInvalid())
        return;
    if (host.empty())
        host = kDefaultHost;
    NameAddress target;
    target.displayName = record.user;
    target.uri.user = kServiceUser;
    target.uri.host = host;
    target.uri.port = port;
    if (!readsBackAsItself(target.uri)) {
        // Nothing can go out; a subscription that the record had is no longer what the caller asked for, so it
        // ends, and the listener hears of it.
        std::unique_lock<std::recursive_mutex> guard(lock_);
        auto found = tunnels_.find(key);
        if (found == tunnels_.end())
            return;
        ClientSubscription* replaced = Find(found->second->subscription);
        found->second->subscription = 0;
        if (replaced)
            End(*replaced);
        guard.unlock();
        EndTunnel(key);
        return;
    }

    std::unique_lock<std::recursive_mutex> guard(lock_);
    std::unique_ptr<CBCAppDlgSet>& slot = tunnels_[key];
    if (!slot) {
        slot = std::make_unique<CBCAppDlgSet>(key, record, line);
    } else {
        // The replaced subscription is no longer the tunnel's: its end reports nothing.
        ClientSubscription* replaced = Find(slot->subscription);
        slot->subscription = 0;
        if (replaced)
            End(*replaced);
        slot->record = record;
    }
    CBCAppDlgSet& set = *slot;
    UserProfile& profile = *set.GetUserProfile();
    profile.SetOutboundProxy(target.uri);
    // The tunnel's only credential: the line's PBX credential must never answer the tunnel service.
    profile.SetDigestCredential({kServiceUser, record.user, record.password});
    set.record.state = -1;
    set.record.status = -1;

    // Each subscription keeps the profile as it was when it started, through its retries and its end.
    auto subscription = std::make_unique<TunnelSubscription>(*this, std::make_shared<UserProfile>(profile), key);
    SubscribeRequest& request = subscription->request;
    request.target = target;
    request.requestUri = target.uri;
    request.event = kEvent;
    request.accept = kPidfType;
    request.seconds = kSubscriptionSeconds;
    request.contentType = kPidfType;
    request.body = TunnelCommandBody(target.uri, set.record, NewTunnelTupleId());
    if (ClientSubscription* started = Start(std::move(subscription))) {
        set.subscription = started->Id();
        return;
    }
    guard.unlock();
    EndTunnel(key);
}

void BridgeConnectorImpl::Shutdown()
{
    ClientSubscriptionHandler::Shutdown();
    std::lock_guard<std::recursive_mutex> guard(lock_);
    tunnels_.clear();
}

CBCAppDlgSet* BridgeConnectorImpl::TunnelOf(const ClientSubscription& subscription)
{
    // Every subscription this handler starts is a TunnelSubscription.
    const auto& mine = static_cast<const TunnelSubscription&>(subscription);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto found = tunnels_.find(mine.tunnel);
    if (found == tunnels_.end() || found->second->subscription != subscription.Id())
        return nullptr;
    return found->second.get();
}

void BridgeConnectorImpl::onUpdate(ClientSubscription& subscription, const NuaEvent& notify)
{
    CBCAppDlgSet* set = TunnelOf(subscription);
    auto body = BodyOf(notify.sip);
    if (!set || !body)
        return;
    auto document = ReadPidf(*body);
    if (!document || document->tuples.empty())
        return;
    const PidfTuple& first = document->tuples.front();
    TunnelRecord& record = set->record;
    record.state = 1;
    record.status = IsOpen(first) ? 1 : 0;
    SipUri contact;
    if (first.contact.size() <= kMaxContactBytes && SipUri::Parse(first.contact, contact)) {
        record.contactHost = contact.host;
        record.port = contact.port & 0xFFFF;
    }
    // Last: the listener may send a further command on this tunnel from here.
    if (THolder<ILineListener> listener = ListenerOfLine(set->line))
        listener->OnTunnelInfo(&record);
}

void BridgeConnectorImpl::onTerminated(ClientSubscription& subscription)
{
    if (CBCAppDlgSet* set = TunnelOf(subscription))
        EndTunnel(set->key);
}

void BridgeConnectorImpl::EndTunnel(const TunnelRecord* key)
{
    std::unique_ptr<CBCAppDlgSet> set;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        auto found = tunnels_.find(key);
        if (found == tunnels_.end())
            return;
        set = std::move(found->second);
        tunnels_.erase(found);
    }
    // The entry is gone before the listener hears of it, so a command it sends from there opens a new
    // tunnel rather than one that the end then takes away.
    set->record.state = -1;
    set->record.status = -1;
    if (THolder<ILineListener> listener = ListenerOfLine(set->line))
        listener->OnTunnelTerminated(&set->record);
}
