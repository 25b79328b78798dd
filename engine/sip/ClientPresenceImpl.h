#pragma once

#include "engine/sip/ClientAuthMgr.h"
#include "engine/sip/ISIPLine.h"
#include "engine/sip/Sofia.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

class ClientPresenceImpl;
class ILineListener;
class Stack;

// Identifies one subscription of a handler; never reused, so a stale one finds nothing.
using SubscriptionHandle = std::uint64_t;

// The dialog set of one subscription: the watched user, a profile of its own made from the line's, the
// line, and the user-agent handle of its SUBSCRIBE and NOTIFYs, which it owns.
class CPAppDlgSet final : public NuaHandleOwner {
public:
    CPAppDlgSet(ClientPresenceImpl& owner, SubscriptionHandle id, MTObjects::THolder<ISIPLine> line, std::string user);
    ~CPAppDlgSet();
    CPAppDlgSet(const CPAppDlgSet&) = delete;
    CPAppDlgSet& operator=(const CPAppDlgSet&) = delete;

    void OnNuaEvent(const NuaEvent& event) override;
    const std::shared_ptr<UserProfile>& GetUserProfile() const { return profile_; }
    // The line's listener when the line has a valid one.
    MTObjects::THolder<ILineListener> Listener() const;

    ClientPresenceImpl& owner;
    const SubscriptionHandle id;
    const std::string user;
    MTObjects::THolder<ISIPLine> line;
    nua_handle_t* handle = nullptr;
    // A SUBSCRIBE is out or its subscription lives (not waiting for a retry).
    bool subscribed = false;
    // Unsubscribe has ended it: only its last NOTIFY or the answer to the un-SUBSCRIBE is awaited.
    bool ending = false;
    int seconds = 0;
    ClientAuthMgr::State auth;

private:
    std::shared_ptr<UserProfile> profile_;
};

// The engine's subscription handler of one event package; this one is presence, whose NOTIFYs carry PIDF
// documents. ClientMWIImpl is the message-waiting one. A subscription lives from Subscribe until the
// notifier or the stack ends it, or Unsubscribe does; sofia-sip refreshes it on its own schedule (between a
// quarter and three quarters of the granted time). Everything here runs on the dialog thread: the line's
// operations post themselves there, and the handler takes no lock.
class ClientPresenceImpl {
public:
    ClientPresenceImpl(Stack& stack, std::string event, std::string accept);
    virtual ~ClientPresenceImpl();
    ClientPresenceImpl(const ClientPresenceImpl&) = delete;
    ClientPresenceImpl& operator=(const ClientPresenceImpl&) = delete;

    // A new subscription of the line to the user for `seconds`, unless the line has one to that user.
    void Subscribe(MTObjects::THolder<ISIPLine> line, const std::string& user, int seconds, bool useTcp);
    // Ends the line's first subscription to the user; its end is reported when the notifier confirms it.
    void Unsubscribe(const std::string& user, MTObjects::THolder<ISIPLine> line);
    bool IsSubscribed(const std::string& user, const ISIPLine* line) const;
    // Lets go of every subscription before the user agent shuts down (it unsubscribes those still up);
    // nothing is reported and nothing new starts afterwards.
    void Shutdown();

    // Seconds before a refused SUBSCRIBE that may be retried goes again: those the notifier offered, or
    // 60 when it offered none.
    static int RetrySeconds(int offered) { return offered > 0 ? offered : 60; }
    // Whether a final refusal of a SUBSCRIBE is retried: 408, or one of the codes that say "later" with a
    // Retry-After.
    static bool IsRetried(int status, bool hasRetryAfter);

protected:
    // Turns the body of an accepted NOTIFY into listener events.
    virtual void ProcessNotify(CPAppDlgSet& set, const NuaEvent& event);

private:
    friend class CPAppDlgSet;

    void OnEvent(CPAppDlgSet& set, const NuaEvent& event);
    void OnSubscribeAnswer(CPAppDlgSet& set, const NuaEvent& event);
    void OnNotify(CPAppDlgSet& set, const NuaEvent& event);
    bool SendSubscribe(CPAppDlgSet& set);
    void Retry(SubscriptionHandle id);
    // The subscription is over: it leaves the map, the line's listener hears of it, and its handle goes.
    void Terminated(SubscriptionHandle id);
    void Forget(const CPAppDlgSet& set);

    Stack& stack_;
    const std::string event_;
    const std::string accept_;
    bool shutDown_ = false;
    SubscriptionHandle nextId_ = 1;
    // Watched user -> the subscriptions to that user, in the order they were made.
    std::map<std::string, std::list<SubscriptionHandle>> subscriptions_;
    // Every dialog set still alive, ended ones included until their end is confirmed.
    std::map<SubscriptionHandle, std::unique_ptr<CPAppDlgSet>> all_;
};

// The message-waiting handler: event "message-summary"; the counts of a NOTIFY's summary go to the line's
// listener.
class ClientMWIImpl final : public ClientPresenceImpl {
public:
    explicit ClientMWIImpl(Stack& stack);

protected:
    void ProcessNotify(CPAppDlgSet& set, const NuaEvent& event) override;
};
