/*
 * Runs the call side of the simulated client: placing and receiving calls, moving them through
 * their statuses, connecting audio sockets, transferring calls and waiting on them. Each operation
 * here takes the model's lock, finds the call by id and changes its status only through setStatus,
 * which extends the history, decides whether audio flows, emits a call-status event and wakes
 * waitCall. An outgoing call advances in scheduled steps: the reply's `then` moves it from
 * Unplaced to Routing, and outgoingOutcome picks its course from the peer's declared answer. Each
 * scheduled step checks the status it expects first, so a call that changed in between is left
 * alone.
 */
#include "skype/ClientModel.h"

#include "platform/AtomicFile.h"
#include "skype/SkypeName.h"
#include "skype/protocol/SkypeProtocol.h"
#include "skype/WavFile.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>

namespace skype {

using namespace skypeproto;

namespace {

// Peers are keyed by lower-case name, so lookups fold names the same way; each byte goes through
// unsigned char because std::tolower of a negative char is undefined.
std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Exactly one character, a digit, '*' or '#'; an empty string or "12" fails.
bool isDtmfDigit(const std::string& digit)
{
    return digit.size() == 1 && (std::isdigit(static_cast<unsigned char>(digit[0])) || digit[0] == '*' ||
                                 digit[0] == '#');
}

// The statuses before an answer; endCall ends a call in one of these with a kind-specific status
// rather than Finished.
bool isRinging(long status) { return status == kCallUnplaced || status == kCallRouting || status == kCallRinging; }

} // namespace

// Fails both for an unknown id and for a call already in a final status, so no operation that uses
// it can touch an ended call.
ClientModel::Call* ClientModel::findLive(long long id, Reply& failure)
{
    const auto found = calls_.find(id);
    if (found == calls_.end()) {
        failure = Reply::failure("no call " + std::to_string(id));
        return nullptr;
    }
    if (isFinalCallStatus(found->second.status)) {
        failure = Reply::failure("call " + std::to_string(id) + " has ended");
        return nullptr;
    }
    return &found->second;
}

void ClientModel::setStatus(Call& call, long status)
{
    // A repeated status is dropped, so the history holds no two equal neighbours and no duplicate
    // event is sent.
    if (call.status == status)
        return;
    // A call's recording is complete before anyone can see that the call has ended.
    if (isFinalCallStatus(status))
        finishAudio(call);
    call.status = status;
    call.history.push_back(status);
    // Only InProgress lets the sender advance its source; on either hold it sends silence.
    call.flowing->store(status == kCallInProgress);
    emit({kEvent, std::to_string(kEventCallStatus), std::to_string(call.id), std::to_string(status)});
    // Wakes waitCall after the history has grown, so its scan sees the new entry.
    changed_.notify_all();
}

// Called before a final status is stored. A transferred call's recording goes to the descriptor it
// was handed, with no timing file; otherwise it goes to recordPath with the send timing beside it;
// with neither, nothing is written. Write failures are only logged to stderr.
void ClientModel::finishAudio(Call& call)
{
    call.flowing->store(false);
    call.sender.reset();
    call.recorder.reset();
    std::string error;
    if (call.recordFile.valid()) {
        if (!writeWav16kToFile(call.recordFile.get(), call.recorded->samples(), error))
            std::fprintf(stderr, "Skype: call %lld: %s\n", call.id, error.c_str());
        call.recordFile.reset();
        return;
    }
    if (call.recordPath.empty())
        return;
    if (!writeWav16k(call.recordPath, call.recorded->samples(), error))
        std::fprintf(stderr, "Skype: call %lld: %s\n", call.id, error.c_str());
    // Beside the recording, for the other side's: when this side's sound went out late.
    if (!platform::replaceFileAtomically(call.recordPath + ".sent", call.sendTiming->text(), 0644, &error))
        std::fprintf(stderr, "Skype: call %lld: %s\n", call.id, error.c_str());
}

Reply ClientModel::startCall(const std::string& callee)
{
    // Checked before the lock. A callee that was never declared still gets a call, which then
    // fails as no such user.
    if (callee.empty() || callee.size() > 256)
        return Reply::failure("no valid callee");
    Lock lock(mutex_);
    if (!signedIn())
        return Reply::failure("no user is signed in");
    // Ids come from one counter shared with incoming calls, starting at 1001, and are never
    // reused.
    const long long id = nextCallId_++;
    Call& call = calls_[id];
    call.id = id;
    call.peer = callee;
    call.kind = kKindOutgoingP2p;
    call.history.push_back(kCallUnplaced);
    // The peer's behaviour is copied now, so a later declarePeer does not change a call already
    // placed.
    if (const auto peer = peers_.find(lowerCase(callee)); peer != peers_.end()) {
        call.peerKnown = true;
        call.peerBehaviour = peer->second;
        call.display = peer->second.display;
        call.play = peer->second.play;
        call.recordPath = peer->second.record;
    }
    Reply reply = Reply::success({std::to_string(id)});
    // Runs once the id reply is queued, so the caller has the id before any status event. A call
    // hung up while still Unplaced is not routed.
    reply.then = [this, id] {
        Lock inner(mutex_);
        if (shutDown_ || calls_[id].status != kCallUnplaced)
            return;
        setStatus(calls_[id], kCallRouting);
        scheduler_.after(step_, [this, id] { outgoingOutcome(id); });
    };
    return reply;
}

// Unknown peer: Failed, no such user. Offline: Failed, user offline. Busy: Busy. Refuse: rings for
// one step, then Refused. Never: rings until someone hangs up. Any other answer rings, then is
// answered afterMs later; with afterMs 1500 the call is InProgress 1.5 s after it starts ringing.
void ClientModel::outgoingOutcome(long long id)
{
    Lock lock(mutex_);
    if (shutDown_ || calls_[id].status != kCallRouting)
        return;
    Call& call = calls_[id];
    const std::string& answer = call.peerBehaviour.answer;
    if (!call.peerKnown) {
        call.reason = kReasonNoSuchUser;
        setStatus(call, kCallFailed);
    } else if (answer == kAnswerOffline) {
        call.reason = kReasonUserOffline;
        setStatus(call, kCallFailed);
    } else if (answer == kAnswerBusy) {
        setStatus(call, kCallBusy);
    } else if (answer == kAnswerRefuse) {
        setStatus(call, kCallRinging);
        scheduler_.after(step_, [this, id] { finishIfStatus(id, kCallRinging, kCallRefused); });
    } else if (answer == kAnswerNever) {
        setStatus(call, kCallRinging);
    } else {
        setStatus(call, kCallRinging);
        scheduler_.after(std::chrono::milliseconds(call.peerBehaviour.afterMs), [this, id] { answerIfRinging(id); });
    }
}

// A call hung up or otherwise moved while ringing stays as it is.
void ClientModel::answerIfRinging(long long id)
{
    Lock lock(mutex_);
    if (!shutDown_ && calls_[id].status == kCallRinging)
        setStatus(calls_[id], kCallInProgress);
}

// A guarded transition from `expected` to `final`; it is used for ringing an incoming call,
// refusing and completing a transfer.
void ClientModel::finishIfStatus(long long id, long expected, long final)
{
    Lock lock(mutex_);
    if (!shutDown_ && calls_[id].status == expected)
        setStatus(calls_[id], final);
}

// Unlike findLive, this also answers for ended calls. Its fields are peer, display, kind, status,
// reason and digits.
Reply ClientModel::callInfo(long long id)
{
    Lock lock(mutex_);
    const auto found = calls_.find(id);
    if (found == calls_.end())
        return Reply::failure("no call " + std::to_string(id));
    const Call& call = found->second;
    return Reply::success({call.peer, call.display, std::to_string(call.kind), std::to_string(call.status),
                           std::to_string(call.reason), call.digits});
}

Reply ClientModel::moveCall(long long id, const std::function<bool(const Call&)>& allowed, long to,
                            const char* refusal)
{
    Lock lock(mutex_);
    Reply failure;
    Call* call = findLive(id, failure);
    if (!call)
        return failure;
    if (!allowed(*call))
        return Reply::failure("call " + std::to_string(id) + " " + refusal);
    setStatus(*call, to);
    return Reply::success();
}

Reply ClientModel::endCall(long long id, long incomingRinging, long outgoingRinging)
{
    Lock lock(mutex_);
    Reply failure;
    Call* call = findLive(id, failure);
    if (!call)
        return failure;
    const bool incoming = call->kind == kKindIncomingP2p || call->kind == kKindIncomingPstn;
    // With an outgoing call still Routing, hangUp gives Cancelled; with an incoming call Ringing,
    // hangUp gives Refused and peerHangUp gives Missed. A call past ringing, held or not, gives
    // Finished.
    if (!isRinging(call->status))
        setStatus(*call, kCallFinished);
    else
        setStatus(*call, incoming ? incomingRinging : outgoingRinging);
    return Reply::success();
}

Reply ClientModel::hold(long long id)
{
    // Holding here is allowed while the peer already holds, so both holds can be entered in either
    // order.
    const auto talking = [](const Call& call) {
        return call.status == kCallInProgress || call.status == kCallRemoteHold;
    };
    return moveCall(id, talking, kCallLocalHold, "is not in progress");
}

Reply ClientModel::unhold(long long id)
{
    return moveCall(id, [](const Call& call) { return call.status == kCallLocalHold; }, kCallInProgress,
                    "is not on hold");
}

Reply ClientModel::hangUp(long long id) { return endCall(id, kCallRefused, kCallCancelled); }

Reply ClientModel::answer(long long id)
{
    // Only an incoming P2P call can be answered; an incoming PSTN call or an outgoing one is
    // refused.
    const auto ringingHere = [](const Call& call) {
        return call.kind == kKindIncomingP2p && call.status == kCallRinging;
    };
    return moveCall(id, ringingHere, kCallInProgress, "is not ringing here");
}

Reply ClientModel::peerHangUp(long long id) { return endCall(id, kCallMissed, kCallRefused); }

Reply ClientModel::peerHold(long long id)
{
    const auto talking = [](const Call& call) {
        return call.status == kCallInProgress || call.status == kCallLocalHold;
    };
    return moveCall(id, talking, kCallRemoteHold, "is not in progress");
}

Reply ClientModel::peerResume(long long id)
{
    return moveCall(id, [](const Call& call) { return call.status == kCallRemoteHold; }, kCallInProgress,
                    "is not held by the peer");
}

Reply ClientModel::sendDigit(long long id, const std::string& digit)
{
    if (!isDtmfDigit(digit))
        return Reply::failure("not a DTMF digit: " + digit);
    Lock lock(mutex_);
    Reply failure;
    Call* call = findLive(id, failure);
    if (!call)
        return failure;
    if (call->status != kCallInProgress)
        return Reply::failure("call " + std::to_string(id) + " is not in progress");
    // Digits are kept on the call and reported by callInfo and listCalls; no event is sent.
    call->digits += digit;
    return Reply::success();
}

// Takes ownership of `socket`: closed on each failure, handed to `start` on success. "The client
// is closing" is reported only when the call itself was found.
Reply ClientModel::connectAudio(long long id, int socket, const std::function<void(Call&)>& start)
{
    Lock lock(mutex_);
    Reply failure;
    Call* call = findLive(id, failure);
    if (!call || shutDown_) {
        close(socket);
        return call ? Reply::failure("the client is closing") : failure;
    }
    start(*call);
    return Reply::success();
}

Reply ClientModel::setInputPort(long long id, int socket)
{
    return connectAudio(id, socket, [socket](Call& call) {
        // A second port replaces the first: the old recorder is destroyed before the new one is
        // made, and both feed the same `recorded` buffer, so the recording carries on across them.
        call.recorder.reset();
        call.recorder = std::make_unique<AudioRecorder>(socket, call.recorded);
    });
}

Reply ClientModel::setOutputPort(long long id, int socket)
{
    return connectAudio(id, socket, [socket](Call& call) {
        // The replacement sender gets the same `flowing` flag and the same timing record as the
        // one it replaces.
        call.sender.reset();
        call.sender = std::make_unique<AudioSender>(socket, call.play, call.flowing, call.sendTiming);
    });
}

Reply ClientModel::canTransfer(long long id, const std::string& name)
{
    Lock lock(mutex_);
    Reply failure;
    const Call* call = findLive(id, failure);
    if (!call)
        return failure;
    // Answers "1" or "0" instead of failing; names are compared without regard to case.
    const bool allowed = isSkypeName(name) && lowerCase(name) != lowerCase(user_) &&
                         lowerCase(name) != lowerCase(call->peer);
    return Reply::success({allowed ? "1" : "0"});
}

Reply ClientModel::transfer(long long id, const std::string& name)
{
    HandedCall handed;
    {
        Lock lock(mutex_);
        Reply failure;
        Call* call = findLive(id, failure);
        if (!call)
            return failure;
        if (!isSkypeName(name) || lowerCase(name) == lowerCase(user_) || lowerCase(name) == lowerCase(call->peer))
            return Reply::failure("call " + std::to_string(id) + " cannot be transferred to " + name);
        // Transferring is stored under the lock before the hand-over, so a concurrent operation
        // sees the call as leaving.
        setStatus(*call, kCallTransferring);
        // The play source travels as its spec text, to be parsed again by callIn on the receiving
        // side.
        handed = HandedCall{call->peer, call->display, call->play.spec(), call->recordPath, platform::UniqueFd()};
    }
    // Outside the lock: the other client may be handing a call to this one at the same time.
    const bool handedOver = TransferDesk::handOver(name, handed);
    Lock lock(mutex_);
    // Whether or not the hand-over succeeded, the call ends Transferred one step later, unless it
    // has left Transferring by then.
    if (handedOver) {
        // The caller's audio and recording went along: this leg neither plays nor writes them.
        Call& call = calls_[id];
        call.play = PlaySource();
        call.recordPath.clear();
    }
    scheduler_.after(step_, [this, id] { finishIfStatus(id, kCallTransferring, kCallTransferred); });
    return Reply::success();
}

// Every argument is checked before the lock; an invalid play spec fails with the parser's error.
Reply ClientModel::callIn(const std::string& peer, const std::string& display, const std::string& play,
                          const std::string& record)
{
    if (!isSkypeName(peer))
        return Reply::failure("not a Skype name: " + peer);
    if (!record.empty() && record[0] != '/')
        return Reply::failure("a recording needs an absolute path: " + record);
    PlaySource source;
    std::string error;
    if (!play.empty() && !PlaySource::parse(play, source, error))
        return Reply::failure(error);
    Lock lock(mutex_);
    if (!signedIn())
        return Reply::failure("no user is signed in");
    const long long id = nextCallId_++;
    Call& call = calls_[id];
    call.id = id;
    call.peer = peer;
    call.kind = kKindIncomingP2p;
    call.history.push_back(kCallUnplaced);
    // What the call-in names wins over what the peer was declared with.
    if (const auto declared = peers_.find(lowerCase(peer)); declared != peers_.end()) {
        call.display = declared->second.display;
        call.play = declared->second.play;
        call.recordPath = declared->second.record;
    }
    if (!display.empty())
        call.display = display;
    if (!play.empty())
        call.play = source;
    if (!record.empty())
        call.recordPath = record;
    Reply reply = Reply::success({std::to_string(id)});
    // Ringing starts only after the id reply is queued; a call hung up while still Unplaced never
    // rings.
    reply.then = [this, id] { finishIfStatus(id, kCallUnplaced, kCallRinging); };
    return reply;
}

Reply ClientModel::peerDtmf(long long id, const std::string& digit)
{
    if (!isDtmfDigit(digit))
        return Reply::failure("not a DTMF digit: " + digit);
    Lock lock(mutex_);
    Reply failure;
    Call* call = findLive(id, failure);
    if (!call)
        return failure;
    if (call->status != kCallInProgress)
        return Reply::failure("call " + std::to_string(id) + " is not in progress");
    // Unlike sendDigit, a peer's digit is not stored but sent as an event to attached programs.
    emit({kEvent, std::to_string(kEventDtmf), std::to_string(id), digit});
    return Reply::success();
}

Reply ClientModel::listCalls()
{
    Lock lock(mutex_);
    std::vector<std::string> fields;
    for (const auto& [id, call] : calls_) {
        // Five fields per call, in id order, ended calls included.
        fields.insert(fields.end(), {std::to_string(id), call.peer, std::to_string(call.kind),
                                     std::to_string(call.status), call.digits});
    }
    return Reply::success(std::move(fields));
}

Reply ClientModel::waitCall(long long id, long long status, std::chrono::milliseconds timeout)
{
    Lock lock(mutex_);
    const auto found = calls_.find(id);
    if (found == calls_.end())
        return Reply::failure("no call " + std::to_string(id));
    const Call& call = found->second;
    // Every status the call passes through counts, so a short-lived one is not missed.
    std::size_t seen = call.history.size() - 1;
    const bool reached = changed_.wait_for(lock, timeout, [&] {
        for (; seen < call.history.size(); ++seen) {
            if (call.history[seen] == status)
                return true;
        }
        // Stepping back to the last entry rescans the current status on the next wakeup.
        seen = call.history.size() - 1;
        return shutDown_;
    });
    // "1" only when the status was reached before the timeout and without a shutdown; a timeout or
    // a shutdown gives "0".
    return Reply::success({reached && !shutDown_ ? "1" : "0"});
}

} // namespace skype
