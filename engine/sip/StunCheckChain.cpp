#include "engine/sip/StunCheckChain.h"

#include "engine/sip/DialogThread.h"
#include "engine/sip/STUNResolve.h"
#include "engine/sip/SipSocketStun.h"
#include "engine/sip/Stack.h"
#include "engine/sip/StunServerText.h"

#include <algorithm>
#include <arpa/inet.h>
#include <pthread.h>
#include <system_error>
#include <thread>

using MTObjects::THolder;

namespace {

// A check's answer is read this long after its request (the first check's, and the most for later ones).
constexpr unsigned kAnswerWaitMs = 3000;

// Repeats of an unanswered request, in milliseconds after the first, as the RTP side's STUN client makes
// them (RFC 3489 doubling); those that fall after the check has run are not made.
constexpr unsigned kRepeatAtMs[] = {100, 300, 700, 1500};

class BeginStunCheck : public DumCommand {
public:
    BeginStunCheck(std::weak_ptr<StunCheckChain> chain, std::uint64_t generation, unsigned waitMs, bool first)
        : chain_(std::move(chain)), generation_(generation), waitMs_(waitMs), first_(first)
    {
    }
    void executeCommand() override
    {
        if (std::shared_ptr<StunCheckChain> chain = chain_.lock())
            chain->Begin(generation_, waitMs_, first_);
    }
    void encodeBrief(std::ostream& out) const override { out << "STUN check"; }

private:
    std::weak_ptr<StunCheckChain> chain_;
    std::uint64_t generation_;
    unsigned waitMs_;
    bool first_;
};

// Sends the request of a check again, unless the check has ended.
class RepeatStunRequest : public DumCommand {
public:
    explicit RepeatStunRequest(std::weak_ptr<PendingStunCheck> check) : check_(std::move(check)) {}
    void executeCommand() override
    {
        std::shared_ptr<PendingStunCheck> check = check_.lock();
        if (!check)
            return;
        std::lock_guard<std::mutex> guard(check->lock);
        if (!check->ended && check->transaction)
            check->transaction->Repeat();
    }
    void encodeBrief(std::ostream& out) const override { out << "STUN check"; }

private:
    std::weak_ptr<PendingStunCheck> check_;
};

} // namespace

bool PendingStunCheck::End(std::shared_ptr<SipSocketStun>* taken)
{
    std::lock_guard<std::mutex> guard(lock);
    if (ended)
        return false;
    ended = true;
    if (taken)
        *taken = std::move(transaction);
    transaction.reset();
    return true;
}

void StunCheckChain::EndLocked()
{
    ++generation_;
    if (current_) {
        current_->End();
        current_.reset();
    }
}

void StunCheckChain::Start()
{
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        EndLocked();
        generation = generation_;
    }
    PostToDialogThread(std::make_unique<BeginStunCheck>(weak_from_this(), generation, kAnswerWaitMs, true));
}

void StunCheckChain::Next(unsigned milliseconds)
{
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        generation = reporting_;
    }
    if (generation == 0)
        return;
    const unsigned wait = std::min(milliseconds, kAnswerWaitMs);
    PostToDialogThreadDelayed(std::make_unique<BeginStunCheck>(weak_from_this(), generation, wait, false),
        milliseconds - wait);
}

void StunCheckChain::End()
{
    std::lock_guard<std::mutex> guard(lock_);
    EndLocked();
}

void StunCheckChain::Forget()
{
    std::lock_guard<std::mutex> guard(lock_);
    EndLocked();
    line_ = nullptr;
}

void StunCheckChain::Begin(std::uint64_t generation, unsigned waitMs, bool first)
{
    THolder<ISIPLine> line;
    auto check = std::make_shared<PendingStunCheck>();
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (generation != generation_)
            return;
        line = THolder<ISIPLine>::IfHeld(line_);
        if (line.IsNullOrInvalid())
            return;
        if (current_)
            current_->End();
        current_ = check;
    }
    Stack* stack = CurrentStack();
    if (!stack) {
        check->End();
        return;
    }
    // Until this command has run or the stack has destroyed it unrun, the check has not ended: the look-up
    // thread, which posts to the stack only while the check has not ended, never finds the stack gone.
    PostToDialogThreadDelayed(std::make_unique<STUNResolve>(weak_from_this(), generation, check), waitMs);
    // A server that cannot be asked fails the first check of a chain at once; a later check fails when it is
    // due, so that the chain keeps the listener's pace.
    const auto cannotAsk = [&] {
        if (first)
            Finish(generation, check);
    };
    const std::optional<StunServerName> name = SplitStunServerText(line->Params().stunServer);
    if (!name) {
        cannotAsk();
        return;
    }
    for (unsigned at : kRepeatAtMs) {
        if (at < waitMs)
            PostToDialogThreadDelayed(std::make_unique<RepeatStunRequest>(check), at);
    }
    const std::string bindAddress = stack->Settings().bindAddress;
    const int sipPort = stack->SipPort();
    if (!name->NeedsLookUp()) {
        const std::optional<sockaddr_in> server = ResolveStunServer(*name);
        if (!server) {
            cannotAsk();
            return;
        }
        std::lock_guard<std::mutex> guard(check->lock);
        check->transaction = SipSocketStun::Send(*server, bindAddress, sipPort);
        return;
    }
    // The name service may keep a look-up waiting for seconds: not on the dialog thread.
    try {
        std::thread([check, stack, chain = weak_from_this(), generation, first, name = *name, bindAddress, sipPort] {
            ::pthread_setname_np(::pthread_self(), "vt-stun-lookup");
            const std::optional<sockaddr_in> server = ResolveStunServer(name);
            std::lock_guard<std::mutex> guard(check->lock);
            if (check->ended)
                return;
            if (server)
                check->transaction = SipSocketStun::Send(*server, bindAddress, sipPort);
            else if (first)
                stack->Post(std::make_unique<STUNResolve>(chain, generation, check, false));
        }).detach();
    } catch (const std::system_error&) {
        cannotAsk();
    }
}

void StunCheckChain::Finish(std::uint64_t generation, const std::shared_ptr<PendingStunCheck>& check)
{
    THolder<ISIPLine> line;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (generation != generation_ || check != current_) {
            check->End();
            return;
        }
        current_.reset();
        line = THolder<ISIPLine>::IfHeld(line_);
    }
    std::shared_ptr<SipSocketStun> transaction;
    check->End(&transaction);
    if (line.IsNullOrInvalid())
        return;
    const std::optional<sockaddr_in> mapped = transaction ? transaction->Mapped() : std::nullopt;
    // The check's socket goes before the result asks for the next check.
    transaction.reset();
    {
        std::lock_guard<std::mutex> guard(lock_);
        reporting_ = generation;
    }
    if (!mapped) {
        line->OnStunFailure();
    } else {
        char address[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &mapped->sin_addr, address, sizeof address);
        line->OnStunSuccess(address, ntohs(mapped->sin_port));
    }
    std::lock_guard<std::mutex> guard(lock_);
    reporting_ = 0;
}
