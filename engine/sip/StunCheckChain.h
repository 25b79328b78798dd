#pragma once

#include "engine/sip/ISIPLine.h"

#include <cstdint>
#include <memory>
#include <mutex>

class SipSocketStun;

// One STUN check under way: its request's transaction, once sent, until the check reads the answer or ends.
// Shared with the thread that looks the server's name up, which sends the request only while the check
// has not ended.
class PendingStunCheck {
public:
    std::mutex lock;
    bool ended = false;
    std::shared_ptr<SipSocketStun> transaction;

    // Ends the check: its request is no longer repeated and its socket goes. False when it had ended already.
    bool End(std::shared_ptr<SipSocketStun>* taken = nullptr);
};

// The STUN checks of one line, one chain of them at a time. Each check reads the server text from the line's
// parameters, looks a name up afresh on a thread of its own (never on the dialog thread), sends its request
// from the SIP socket, and reads the answer on the dialog thread its wait later (ISIPLine::OnStunSuccess or
// OnStunFailure), whose listener's answer asks for the next one. A new chain ends the running one; so do the
// line's unregistration and its end: the chain holds the line only while a check reports.
class StunCheckChain : public std::enable_shared_from_this<StunCheckChain> {
public:
    explicit StunCheckChain(ISIPLine* line) : line_(line) {}

    // Ends the running chain and starts a new one, whose first check sends its request now. Any thread.
    void Start();
    // The next check of the chain whose result is being reported, its result due `milliseconds` from now: its
    // request leaves at most a few seconds before that. Dialog thread.
    void Next(unsigned milliseconds);
    // Ends the running chain. Any thread.
    void End();
    // Ends the chain for good; from the line's destructor.
    void Forget();

    // The steps of a check of the chain `generation`, run by its commands on the dialog thread: the request
    // goes out, and the answer is read `waitMs` later. `first`: the chain's first check.
    void Begin(std::uint64_t generation, unsigned waitMs, bool first);
    void Finish(std::uint64_t generation, const std::shared_ptr<PendingStunCheck>& check);

private:
    void EndLocked();

    std::mutex lock_;
    ISIPLine* line_;                  // not held: a check takes it while it is still held elsewhere
    std::uint64_t generation_ = 1;    // counts the chains; a step of an earlier one does nothing
    std::uint64_t reporting_ = 0;     // the chain whose result the line is being told
    std::shared_ptr<PendingStunCheck> current_;
};
