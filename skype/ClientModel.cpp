/*
 * Holds the client's account, presence and attached programs: signing in the saved account, login
 * and logout from the simulated network, the attach handshake under the three access modes, and
 * shutdown. Events reach only targets in attached_; targets in waiting_ hear nothing until
 * setAccess answers them. After each sign-in change, serveTransfers runs outside the lock so the
 * transfer desk follows the current user, and the desk rings handed calls in through
 * ringHandedCall.
 */
#include "skype/ClientModel.h"

#include "skype/SkypeName.h"
#include "skype/protocol/SkypeProtocol.h"

#include <cctype>
#include <cstdio>

namespace skype {

using namespace skypeproto;

ClientModel::ClientModel(std::string folder, Scheduler& scheduler, std::chrono::milliseconds networkStep)
    : folder_(std::move(folder)), sharedXml_(folder_), scheduler_(scheduler), step_(networkStep),
      userStatus_(kUserLoggedOut), connection_(kConnOffline)
{
}

ClientModel::~ClientModel() { shutdown(); }

// Returns early when a login came first; that login has already called serveTransfers. A saved
// name is used only when it is a valid Skype name.
void ClientModel::start()
{
    {
        Lock lock(mutex_);
        // A login that came in while the client was starting has signed its user in already.
        if (signedIn())
            return;
        if (const auto saved = sharedXml_.savedUser(); saved && isSkypeName(*saved))
            signIn(*saved);
    }
    serveTransfers();
}

// Passes an empty user while signed out or after shutdown.
void ClientModel::serveTransfers()
{
    std::string user;
    {
        Lock lock(mutex_);
        if (!shutDown_)
            user = user_;
    }
    desk_.serve(user);
}

long long ClientModel::ringHandedCall(HandedCall& call, std::string& error)
{
    // No record path is given, so the call records to the descriptor it was handed. The descriptor
    // is attached before `then` rings the call, and callIn takes the lock itself, so none may be
    // held here.
    Reply reply = callIn(call.peer, call.display, call.play, {});
    if (!reply.ok) {
        error = reply.fields.empty() ? "refused" : reply.fields[0];
        return -1;
    }
    {
        Lock lock(mutex_);
        const auto ringing = calls_.find(std::stoll(reply.fields[0]));
        if (ringing != calls_.end())
            ringing->second.recordFile = std::move(call.recordFile);
    }
    if (reply.then)
        reply.then();
    return std::stoll(reply.fields[0]);
}

// The desk stops first and outside the lock, since its thread rings calls into this model. Live
// calls end as Finished, with recordings written and events sent, before the targets are dropped;
// a second call returns after stopping the desk.
void ClientModel::shutdown()
{
    desk_.stop();
    Lock lock(mutex_);
    if (shutDown_)
        return;
    for (auto& [id, call] : calls_) {
        if (!isFinalCallStatus(call.status))
            setStatus(call, kCallFinished);
    }
    shutDown_ = true;
    attached_.clear();
    waiting_.clear();
    changed_.notify_all();
}

bool ClientModel::closing()
{
    Lock lock(mutex_);
    return shutDown_;
}

void ClientModel::emit(const std::vector<std::string>& fields)
{
    // Callers hold the model's lock.
    for (EventTarget* target : attached_)
        target->sendEvent(fields);
}

void ClientModel::emitTo(EventTarget* target, const std::vector<std::string>& fields)
{
    // Reaches a target only while it is attached, so a waiting or detached one gets nothing.
    if (attached_.count(target))
        target->sendEvent(fields);
}

Reply ClientModel::attach(EventTarget* target, long long protocol)
{
    // A protocol below 1 is refused before the lock.
    if (protocol < 1)
        return Reply::failure("unknown protocol " + std::to_string(protocol));
    Lock lock(mutex_);
    if (shutDown_)
        return Reply::failure("the client is closing");
    if (access_ == kAccessAsk) {
        // Attached before or not, it now waits for the answer.
        attached_.erase(target);
        waiting_.insert(target);
        Reply reply = Reply::success();
        reply.then = [this, target] {
            Lock inner(mutex_);
            if (waiting_.count(target))
                target->sendEvent({kEvent, std::to_string(kEventAttachment), std::to_string(kAttachPending)});
        };
        return reply;
    }
    // Inserted even under deny, because refuse sends through emitTo, which only reaches attached
    // targets.
    attached_.insert(target);
    Reply reply = Reply::success();
    // Reads the access mode when it runs, after the reply is queued, not when attach was called.
    reply.then = [this, target] {
        Lock inner(mutex_);
        if (access_ == kAccessDeny)
            refuse(target);
        else
            greet(target);
    };
    return reply;
}

void ClientModel::greet(EventTarget* target)
{
    emitTo(target, {kEvent, std::to_string(kEventAttachment), std::to_string(kAttachSuccess)});
    emitTo(target, {kEvent, std::to_string(kEventConnection), std::to_string(connection_)});
    emitTo(target, {kEvent, std::to_string(kEventUserStatus), std::to_string(userStatus_)});
}

// A refused program hears the refusal and nothing after it.
void ClientModel::refuse(EventTarget* target)
{
    emitTo(target, {kEvent, std::to_string(kEventAttachment), std::to_string(kAttachRefused)});
    attached_.erase(target);
}

Reply ClientModel::setAccess(const std::string& mode)
{
    if (mode != kAccessAllow && mode != kAccessAsk && mode != kAccessDeny)
        return Reply::failure("unknown access " + mode);
    Lock lock(mutex_);
    access_ = mode;
    if (mode == kAccessAsk)
        return Reply::success();
    // Moving leaves waiting_ in an unspecified state; clear() makes it empty. Changing to ask
    // leaves those waiting as they are.
    const std::set<EventTarget*> answered = std::move(waiting_);
    waiting_.clear();
    for (EventTarget* target : answered) {
        // Attached before greet or refuse, since emitTo sends only to attached targets.
        attached_.insert(target);
        if (mode == kAccessAllow)
            greet(target);
        else
            refuse(target);
    }
    return Reply::success();
}

void ClientModel::detach(EventTarget* target)
{
    Lock lock(mutex_);
    attached_.erase(target);
    waiting_.erase(target);
}

Reply ClientModel::loggedUser()
{
    Lock lock(mutex_);
    return Reply::success({user_});
}

Reply ClientModel::credit()
{
    Lock lock(mutex_);
    if (!signedIn())
        return Reply::failure("no user is signed in");
    return Reply::success({std::to_string(credit_)});
}

// Callers hold the lock. Connecting and Online go out back to back, then the user's Online
// presence.
void ClientModel::signIn(const std::string& name)
{
    user_ = name;
    connection_ = kConnConnecting;
    emit({kEvent, std::to_string(kEventConnection), std::to_string(connection_)});
    connection_ = kConnOnline;
    emit({kEvent, std::to_string(kEventConnection), std::to_string(connection_)});
    userStatus_ = kUserOnline;
    emit({kEvent, std::to_string(kEventUserStatus), std::to_string(userStatus_)});
}

void ClientModel::signOut()
{
    // Calls end as Finished while the user is still set, so their events and recordings come
    // before the sign-out events, which run in the reverse order of signIn.
    for (auto& [id, call] : calls_) {
        if (!isFinalCallStatus(call.status))
            setStatus(call, kCallFinished);
    }
    user_.clear();
    userStatus_ = kUserLoggedOut;
    emit({kEvent, std::to_string(kEventUserStatus), std::to_string(userStatus_)});
    connection_ = kConnOffline;
    emit({kEvent, std::to_string(kEventConnection), std::to_string(connection_)});
}

Reply ClientModel::login(const std::string& name)
{
    if (!isSkypeName(name))
        return Reply::failure("not a Skype name: " + name);
    {
        Lock lock(mutex_);
        std::string error;
        // Saved with true, so the name signs in by itself next time. Logging in again as the
        // current user only saves and sends no events.
        if (!sharedXml_.save(name, true, error))
            return Reply::failure(error);
        if (user_ != name) {
            if (signedIn())
                signOut();
            signIn(name);
        }
    }
    serveTransfers();
    return Reply::success();
}

Reply ClientModel::logout()
{
    {
        Lock lock(mutex_);
        if (!signedIn())
            return Reply::failure("no user is signed in");
        // The account stays the default one, but it no longer signs in by itself.
        std::string error;
        if (!sharedXml_.save(user_, false, error))
            return Reply::failure(error);
        signOut();
    }
    serveTransfers();
    return Reply::success();
}

Reply ClientModel::setUserStatus(long long status)
{
    // Any value within the protocol's range is accepted except LoggedOut, which only signOut sets.
    if (status < kUserOffline || status > kUserSkypeMe || status == kUserLoggedOut)
        return Reply::failure("not a user status: " + std::to_string(status));
    Lock lock(mutex_);
    if (!signedIn())
        return Reply::failure("no user is signed in");
    userStatus_ = static_cast<long>(status);
    emit({kEvent, std::to_string(kEventUserStatus), std::to_string(userStatus_)});
    return Reply::success();
}

Reply ClientModel::setCredit(long long hundredths)
{
    // The credit must fit in 32 bits; it can be set while signed out, but credit() answers only
    // when signed in.
    if (hundredths < INT32_MIN || hundredths > INT32_MAX)
        return Reply::failure("credit out of range: " + std::to_string(hundredths));
    Lock lock(mutex_);
    credit_ = hundredths;
    return Reply::success();
}

Reply ClientModel::declarePeer(const std::string& name, PeerDeclaration declaration)
{
    if (!isSkypeName(name))
        return Reply::failure("not a Skype name: " + name);
    const std::string& answer = declaration.answer;
    if (answer != kAnswerAfter && answer != kAnswerNever && answer != kAnswerBusy && answer != kAnswerRefuse &&
        answer != kAnswerOffline)
        return Reply::failure("unknown answer: " + answer);
    // The delay may be 0 to 3,600,000 ms, one hour.
    if (declaration.afterMs < 0 || declaration.afterMs > 3600 * 1000)
        return Reply::failure("answer delay out of range");
    if (!declaration.record.empty() && declaration.record[0] != '/')
        return Reply::failure("a recording needs an absolute path: " + declaration.record);
    std::string lower = name;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Lock lock(mutex_);
    // Redeclaring replaces the earlier entry; "PeerOne" and "peerone" are the same peer.
    peers_[lower] = std::move(declaration);
    return Reply::success();
}

} // namespace skype
