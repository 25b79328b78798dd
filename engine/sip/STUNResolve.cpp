/*
 * Dialog-thread command that hands a finished STUN check back to its chain, if the chain still
 * exists, under the generation it was started with.
 */
#include "engine/sip/STUNResolve.h"

#include "engine/sip/StunCheckChain.h"

STUNResolve::STUNResolve(std::weak_ptr<StunCheckChain> chain, std::uint64_t generation,
                         std::shared_ptr<PendingStunCheck> check, bool endsCheck)
    : chain_(std::move(chain)), generation_(generation), check_(std::move(check)), endsCheck_(endsCheck)
{
}

STUNResolve::~STUNResolve()
{
    // Runs whether or not the command was executed, so a check this command ends is ended either
    // way.
    if (endsCheck_)
        check_->End();
}

void STUNResolve::executeCommand()
{
    if (std::shared_ptr<StunCheckChain> chain = chain_.lock())
        chain->Finish(generation_, check_);
}
