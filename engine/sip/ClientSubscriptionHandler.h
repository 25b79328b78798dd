#pragma once

#include "engine/sip/ClientAuthMgr.h"
#include "engine/sip/SipUri.h"
#include "engine/sip/Sofia.h"
#include "engine/sip/UserProfile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class ClientSubscriptionHandler;
class Stack;

// Identifies one subscription of a handler; never reused, so a stale one finds nothing.
using SubscriptionHandle = std::uint64_t;

// What every SUBSCRIBE of one subscription carries.
struct SubscribeRequest {
    NameAddress target; // To
    SipUri requestUri;
    std::string event;
    std::string accept;      // none when empty
    int seconds = 0;         // Expires
    std::string contentType; // of the body; no body when the body is empty
    std::string body;
};

// One client subscription: the user-agent handle of its SUBSCRIBEs and NOTIFYs, which it owns, its own
// profile (From, Contact, outbound proxy, credential), what its SUBSCRIBEs carry, and where it stands. Its
// handler keeps it from its first SUBSCRIBE until its end is confirmed.
class ClientSubscription : public NuaHandleOwner {
public:
    ClientSubscription(ClientSubscriptionHandler& owner, std::shared_ptr<UserProfile> profile);
    virtual ~ClientSubscription();
    ClientSubscription(const ClientSubscription&) = delete;
    ClientSubscription& operator=(const ClientSubscription&) = delete;

    void OnNuaEvent(const NuaEvent& event) override;
    const std::shared_ptr<UserProfile>& GetUserProfile() const { return profile_; }
    SubscriptionHandle Id() const { return id_; }
    // Ended by its handler: only the notifier's confirmation is awaited, and its NOTIFYs report nothing.
    bool Ending() const { return ending_; }

    SubscribeRequest request;

private:
    friend class ClientSubscriptionHandler;

    ClientSubscriptionHandler& owner_;
    std::shared_ptr<UserProfile> profile_;
    SubscriptionHandle id_ = 0;
    nua_handle_t* handle_ = nullptr;
    // A SUBSCRIBE is out or the subscription lives (not waiting for a retry).
    bool subscribed_ = false;
    bool ending_ = false;
    ClientAuthMgr::State auth_;
};

// The part every subscription handler of the engine shares: it keeps its subscriptions, sends their
// SUBSCRIBEs, answers digest challenges with each one's credential, accepts their NOTIFYs, retries a
// refusal that says "later", and tells the handler of each NOTIFY and of each end. sofia-sip refreshes a
// subscription on its own schedule (between a quarter and three quarters of the granted time), whatever
// refresh interval the handler has in mind. Everything here runs on the dialog thread.
class ClientSubscriptionHandler {
public:
    explicit ClientSubscriptionHandler(Stack& stack);
    virtual ~ClientSubscriptionHandler();
    ClientSubscriptionHandler(const ClientSubscriptionHandler&) = delete;
    ClientSubscriptionHandler& operator=(const ClientSubscriptionHandler&) = delete;

    // Lets go of every subscription before the user agent shuts down (it unsubscribes those still up);
    // nothing is reported and nothing new starts afterwards.
    virtual void Shutdown();

    // Seconds before a refused SUBSCRIBE that may be retried goes again: those the notifier offered, or
    // 60 when it offered none.
    static int RetrySeconds(int offered) { return offered > 0 ? offered : 60; }
    // Whether a final refusal of a SUBSCRIBE is retried: 408, or one of the codes that say "later" with a
    // Retry-After.
    static bool IsRetried(int status, bool hasRetryAfter);

protected:
    // Keeps the subscription and sends its first SUBSCRIBE. nullptr when it cannot go out (or the handler
    // has shut down): it is gone then, and nothing is reported.
    ClientSubscription* Start(std::unique_ptr<ClientSubscription> subscription);
    // Ends it: the un-SUBSCRIBE goes out, and onTerminated follows when the notifier has confirmed it. One
    // that only waits for a retry has nothing out: it goes at once, unreported.
    void End(ClientSubscription& subscription);
    ClientSubscription* Find(SubscriptionHandle id) const;
    bool IsShutDown() const { return shutDown_; }
    Stack& GetStack() const { return stack_; }

    // A NOTIFY of a subscription that is not ending, already accepted with 200.
    virtual void onUpdate(ClientSubscription& subscription, const NuaEvent& notify) = 0;
    // The subscription is over (refused, expired, ended by the notifier or by End); it goes right after.
    virtual void onTerminated(ClientSubscription& subscription) = 0;

    // The body of a request, when it has one.
    static std::optional<std::string_view> BodyOf(const sip_t* sip);

private:
    friend class ClientSubscription;

    void OnEvent(ClientSubscription& subscription, const NuaEvent& event);
    void OnSubscribeAnswer(ClientSubscription& subscription, const NuaEvent& event);
    void OnNotify(ClientSubscription& subscription, const NuaEvent& event);
    bool SendSubscribe(ClientSubscription& subscription);
    void Retry(SubscriptionHandle id);
    void Terminated(SubscriptionHandle id);

    Stack& stack_;
    bool shutDown_ = false;
    SubscriptionHandle nextId_ = 1;
    // Every subscription still alive, ended ones included until their end is confirmed.
    std::map<SubscriptionHandle, std::unique_ptr<ClientSubscription>> all_;
};
