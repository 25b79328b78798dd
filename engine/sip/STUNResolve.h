#pragma once

#include "common/MTReferencedTypeBase.h"
#include "engine/sip/DumCommand.h"
#include "engine/sip/ISIPLine.h"

#include <memory>
#include <netinet/in.h>
#include <optional>

class SipSocketStun;

// One STUN check of a line's public address: the request leaves the SIP socket when the check is made, and
// the answer is read when the check runs on the dialog thread, its delay later, which then reports the
// result to the line (ISIPLine::OnStunSuccess or OnStunFailure). Holds the line until it has run.
class STUNResolve : public DumCommand {
public:
    // `server` is the address the line resolved when its checks were started; without one, or when the
    // request cannot be sent, the check fails when it runs.
    STUNResolve(MTObjects::THolder<ISIPLine> line, const std::optional<sockaddr_in>& server);
    ~STUNResolve() override;

    void executeCommand() override;
    void encodeBrief(std::ostream& out) const override { out << "STUN check"; }

    // Makes a check of the line and has it run `milliseconds` later, repeating its request in between while
    // no answer has come.
    static void Post(MTObjects::THolder<ISIPLine> line, const std::optional<sockaddr_in>& server,
                     unsigned milliseconds);

private:
    MTObjects::THolder<ISIPLine> line_;
    std::shared_ptr<SipSocketStun> transport_;
    bool failed_ = false;
};
