#pragma once

#include "engine/sip/DumCommand.h"

#include <cstdint>
#include <memory>

class StunCheckChain;
class PendingStunCheck;

// The end of one STUN check, on the dialog thread its wait after the request: reads the answer and reports
// the result to the line (StunCheckChain::Finish). One that the engine's stop destroys unrun ends its check
// unreported, unless it is only an early report of a check that another such command ends.
class STUNResolve : public DumCommand {
public:
    STUNResolve(std::weak_ptr<StunCheckChain> chain, std::uint64_t generation, std::shared_ptr<PendingStunCheck> check,
                bool endsCheck = true);
    ~STUNResolve() override;

    void executeCommand() override;
    void encodeBrief(std::ostream& out) const override { out << "STUN check"; }

private:
    std::weak_ptr<StunCheckChain> chain_;
    std::uint64_t generation_;
    std::shared_ptr<PendingStunCheck> check_;
    bool endsCheck_;
};
