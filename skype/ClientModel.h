#pragma once

#include "skype/CallAudio.h"
#include "skype/PlaySource.h"
#include "skype/Scheduler.h"
#include "skype/SharedXml.h"
#include "skype/TransferDesk.h"
#include "skype/protocol/SkypeProtocol.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace skype {

// An automation connection that has attached: the client's events go to it.
class EventTarget {
public:
    virtual ~EventTarget() = default;
    virtual void sendEvent(std::vector<std::string> fields) = 0;
};

// The answer to one request. `then` runs after the answer has been queued: the events that follow from
// the request reach the connection after its answer.
struct Reply {
    bool ok = true;
    std::vector<std::string> fields;
    std::function<void()> then;

    static Reply success(std::vector<std::string> fields = {}) { return Reply{true, std::move(fields), {}}; }
    static Reply failure(std::string description) { return Reply{false, {std::move(description)}, {}}; }
};

// How a Skype user of the simulated network behaves when this account calls it.
struct PeerDeclaration {
    std::string display;
    std::string answer; // one of skypeproto::kAnswer...
    long long afterMs = 0;
    PlaySource play;
    std::string record;
};

// The simulated client: the signed-in account, its presence and credit, the peers of the network, and the
// calls with their audio. Every operation takes the model's lock; audio threads never do.
class ClientModel {
public:
    ClientModel(std::string folder, Scheduler& scheduler, std::chrono::milliseconds networkStep);
    ~ClientModel();
    ClientModel(const ClientModel&) = delete;
    ClientModel& operator=(const ClientModel&) = delete;

    // Signs in the user saved in shared.xml, if any.
    void start();
    // Ends every call (recordings written) and wakes every waiter; nothing runs afterwards.
    void shutdown();

    bool closing();

    // Automation.
    Reply attach(EventTarget* target, long long protocol);
    void detach(EventTarget* target);
    Reply loggedUser();
    Reply credit();
    Reply startCall(const std::string& callee);
    Reply callInfo(long long id);
    Reply hold(long long id);
    Reply unhold(long long id);
    Reply hangUp(long long id);
    Reply answer(long long id);
    Reply sendDigit(long long id, const std::string& digit);
    Reply setInputPort(long long id, int socket);
    Reply setOutputPort(long long id, int socket);
    Reply canTransfer(long long id, const std::string& name);
    Reply transfer(long long id, const std::string& name);

    // The simulated network.
    Reply login(const std::string& name);
    Reply logout();
    Reply setUserStatus(long long status);
    Reply setCredit(long long hundredths);
    Reply declarePeer(const std::string& name, PeerDeclaration declaration);
    Reply callIn(const std::string& peer, const std::string& display, const std::string& play,
                 const std::string& record);
    Reply peerHangUp(long long id);
    Reply peerHold(long long id);
    Reply peerResume(long long id);
    Reply peerDtmf(long long id, const std::string& digit);
    Reply listCalls();
    Reply waitCall(long long id, long long status, std::chrono::milliseconds timeout);
    // How attaching programs are answered (skypeproto::kAccess...); a change answers those still waiting.
    Reply setAccess(const std::string& mode);

private:
    struct Call {
        long long id = 0;
        std::string peer;
        std::string display;
        long kind = 0;
        long status = 0;
        long reason = 0;
        std::string digits;
        std::vector<long> history;
        bool peerKnown = false;
        PeerDeclaration peerBehaviour;
        PlaySource play;
        std::string recordPath;
        platform::UniqueFd recordFile; // a transferred call's recording, opened by the client that handed it
        std::shared_ptr<std::atomic<bool>> flowing = std::make_shared<std::atomic<bool>>(false);
        std::shared_ptr<RecordBuffer> recorded = std::make_shared<RecordBuffer>();
        std::shared_ptr<SendTiming> sendTiming = std::make_shared<SendTiming>(); // of every sender the call had
        std::unique_ptr<AudioSender> sender;
        std::unique_ptr<AudioRecorder> recorder;
    };

    using Lock = std::unique_lock<std::mutex>;

    Call* findLive(long long id, Reply& failure);
    // Moves a live call to status `to` when `allowed`; otherwise fails with "call ID <refusal>".
    Reply moveCall(long long id, const std::function<bool(const Call&)>& allowed, long to, const char* refusal);
    // Ends a live call: a call in progress finishes; a ringing one ends with the status given for its kind.
    Reply endCall(long long id, long incomingRinging, long outgoingRinging);
    // Hands a connected audio socket to a live call; closes it when there is none.
    Reply connectAudio(long long id, int socket, const std::function<void(Call&)>& start);
    void setStatus(Call& call, long status);
    void finishAudio(Call& call);
    void emit(const std::vector<std::string>& fields);
    void emitTo(EventTarget* target, const std::vector<std::string>& fields);
    void signIn(const std::string& name);
    void signOut();
    // The attachment's success and the state an attached program learns first.
    void greet(EventTarget* target);
    void refuse(EventTarget* target);
    void outgoingOutcome(long long id);
    void answerIfRinging(long long id);
    void finishIfStatus(long long id, long expected, long final);
    bool signedIn() const { return !user_.empty(); }
    // The transfer rendezvous follows the signed-in user; called without the model's lock.
    void serveTransfers();
    long long ringHandedCall(HandedCall& call, std::string& error);

    std::string folder_;
    SharedXml sharedXml_;
    Scheduler& scheduler_;
    std::chrono::milliseconds step_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool shutDown_ = false;
    std::set<EventTarget*> attached_;
    // Attached, and waiting for the person at the client to allow or deny them: they get no events yet.
    std::set<EventTarget*> waiting_;
    std::string access_ = skypeproto::kAccessAllow;
    std::string user_;
    long userStatus_;
    long connection_;
    long long credit_ = 0;
    std::map<std::string, PeerDeclaration> peers_; // by lower-case name
    std::map<long long, Call> calls_;
    long long nextCallId_ = 1001;
    // Last: it stops first, and its thread rings calls into this model.
    TransferDesk desk_{[this](HandedCall& call, std::string& error) { return ringHandedCall(call, error); }};
};

} // namespace skype
