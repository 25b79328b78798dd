#pragma once

#include "engine/sip/ClientSubscriptionHandler.h"
#include "engine/sip/ISIPLine.h"
#include "engine/sip/LineListenerOf.h"

#include <list>
#include <map>
#include <string>

class ClientPresenceImpl;
class ILineListener;
class Stack;

// The dialog set of one subscription: the watched user, a profile of its own made from the line's, and the
// line.
class CPAppDlgSet final : public ClientSubscription {
public:
    CPAppDlgSet(ClientPresenceImpl& owner, MTObjects::THolder<ISIPLine> line, std::string user);

    MTObjects::THolder<ILineListener> Listener() const { return ListenerOfLine(line); }

    const std::string user;
    MTObjects::THolder<ISIPLine> line;
};

// The engine's subscription handler of one event package; this one is presence, whose NOTIFYs carry PIDF
// documents. ClientMWIImpl is the message-waiting one. A subscription lives from Subscribe until the
// notifier or the stack ends it, or Unsubscribe does. Everything here runs on the dialog thread: the line's
// operations post themselves there, and the handler takes no lock.
class ClientPresenceImpl : public ClientSubscriptionHandler {
public:
    ClientPresenceImpl(Stack& stack, std::string event, std::string accept);

    // A new subscription of the line to the user for `seconds`, unless the line has one to that user.
    void Subscribe(MTObjects::THolder<ISIPLine> line, const std::string& user, int seconds, bool useTcp);
    // Ends the line's first subscription to the user; its end is reported when the notifier confirms it.
    void Unsubscribe(const std::string& user, MTObjects::THolder<ISIPLine> line);
    bool IsSubscribed(const std::string& user, const ISIPLine* line) const;
    void Shutdown() override;

protected:
    // Turns the body of an accepted NOTIFY into listener events.
    virtual void ProcessNotify(CPAppDlgSet& set, const NuaEvent& event);

private:
    void onUpdate(ClientSubscription& subscription, const NuaEvent& notify) override;
    // The subscription is over: it leaves the map and the line's listener hears of it.
    void onTerminated(ClientSubscription& subscription) override;
    // The line's live subscription to the user (not one that is ending), at its place in the user's list.
    CPAppDlgSet* LiveSet(SubscriptionHandle id, const ISIPLine* line) const;
    void Forget(const CPAppDlgSet& set);

    const std::string event_;
    const std::string accept_;
    // Watched user -> the subscriptions to that user, in the order they were made.
    std::map<std::string, std::list<SubscriptionHandle>> subscriptions_;
};

// The message-waiting handler: event "message-summary"; the counts of a NOTIFY's summary go to the line's
// listener.
class ClientMWIImpl final : public ClientPresenceImpl {
public:
    explicit ClientMWIImpl(Stack& stack);

protected:
    void ProcessNotify(CPAppDlgSet& set, const NuaEvent& event) override;
};
