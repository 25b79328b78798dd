#include "engine/sip/STUNResolve.h"

#include "engine/sip/DialogThread.h"
#include "engine/sip/SipSocketStun.h"
#include "engine/sip/Stack.h"

#include <arpa/inet.h>

namespace {

// Repeats of an unanswered request, in milliseconds after the first, as the RTP side's STUN client makes
// them (RFC 3489 doubling); those that fall after the check has run are not made.
constexpr unsigned kRepeatAtMs[] = {100, 300, 700, 1500};

// Sends the request of a check again, unless the check has ended (its socket then is gone).
class RepeatStunRequest : public DumCommand {
public:
    explicit RepeatStunRequest(std::weak_ptr<SipSocketStun> transport) : transport_(std::move(transport)) {}
    void executeCommand() override
    {
        if (std::shared_ptr<SipSocketStun> transport = transport_.lock())
            transport->Repeat();
    }
    void encodeBrief(std::ostream& out) const override { out << "STUN check"; }

private:
    std::weak_ptr<SipSocketStun> transport_;
};

} // namespace

STUNResolve::STUNResolve(MTObjects::THolder<ISIPLine> line, const std::optional<sockaddr_in>& server)
    : line_(std::move(line))
{
    Stack* stack = CurrentStack();
    if (server && stack)
        transport_ = SipSocketStun::Send(*server, stack->Settings().bindAddress, stack->SipPort());
    failed_ = !transport_;
}

STUNResolve::~STUNResolve() = default;

void STUNResolve::Post(MTObjects::THolder<ISIPLine> line, const std::optional<sockaddr_in>& server,
                       unsigned milliseconds)
{
    auto check = std::make_unique<STUNResolve>(std::move(line), server);
    if (const std::shared_ptr<SipSocketStun>& transport = check->transport_) {
        for (unsigned at : kRepeatAtMs) {
            if (at < milliseconds)
                PostToDialogThreadDelayed(std::make_unique<RepeatStunRequest>(transport), at);
        }
    }
    PostToDialogThreadDelayed(std::move(check), milliseconds);
}

void STUNResolve::executeCommand()
{
    if (line_.IsNullOrInvalid())
        return;
    std::optional<sockaddr_in> mapped;
    if (!failed_)
        mapped = transport_->Mapped();
    // The check ends here: its transaction is gone before the result makes the next check.
    transport_.reset();
    if (!mapped) {
        line_->OnStunFailure();
        return;
    }
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &mapped->sin_addr, address, sizeof address);
    line_->OnStunSuccess(address, ntohs(mapped->sin_port));
}
