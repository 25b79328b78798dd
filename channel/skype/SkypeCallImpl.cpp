/*
 * Implements one Skype call by sending text requests over the shared link, each tagged with the
 * call's id and the link generation the call was created on. Every getter except GetCallId costs
 * its own CALL_INFO round trip. Numeric fields go through answerNumber, so a malformed answer
 * becomes a SkypeException rather than a bad value.
 */
#include "channel/skype/SkypeCallImpl.h"

#include "skype/protocol/SkypeProtocol.h"

#include <charconv>
#include <climits>

namespace skype {

using namespace skypeproto;

namespace {

// Fields of the answer to CALL_INFO.
enum InfoField { kPeer, kDisplay, kKind, kStatus, kReason, kDigits, kInfoFields };

} // namespace

long answerNumber(const std::vector<std::string>& answer, std::size_t field)
{
    long value = 0;
    if (field < answer.size()) {
        const std::string& text = answer[field];
        // The whole field must be a decimal number within the range of long. "42" gives 42 and
        // "-3" gives -3. "42a", an empty field, a value out of range and a missing field all fall
        // through to the exception.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc() && end == text.data() + text.size() && !text.empty())
            return value;
    }
    throw SkypeException("the Skype client gave a malformed answer");
}

SkypeCallImpl::SkypeCallImpl(std::shared_ptr<SkypeLink> link, SkypeLink::Generation generation, long id)
    : link_(std::move(link)), generation_(generation), id_(id)
{
}

std::vector<std::string> SkypeCallImpl::ask(const std::vector<std::string>& request)
{
    return link_->request(request, generation_);
}

std::string SkypeCallImpl::info(std::size_t field)
{
    const auto answer = ask({kCallInfo, std::to_string(id_)});
    // An answer with fewer than the six expected fields counts as malformed before any field is
    // indexed.
    if (answer.size() < kInfoFields)
        throw SkypeException("the Skype client gave a malformed answer");
    return answer[field];
}

std::string SkypeCallImpl::GetPeerName() { return info(kPeer); }
std::string SkypeCallImpl::GetPeerDisplayName() { return info(kDisplay); }
// The single field is wrapped in a one-element vector so that answerNumber can parse it at index
// 0.
long SkypeCallImpl::GetCallKind() { return answerNumber({info(kKind)}, 0); }
skypeproto::CallStatus SkypeCallImpl::GetCallState()
{
    return static_cast<skypeproto::CallStatus>(answerNumber({info(kStatus)}, 0));
}
long SkypeCallImpl::GetEndReason() { return answerNumber({info(kReason)}, 0); }
void SkypeCallImpl::Hold() { ask({kCallHold, std::to_string(id_)}); }
void SkypeCallImpl::Unhold() { ask({kCallUnhold, std::to_string(id_)}); }
void SkypeCallImpl::HangUp() { ask({kCallHangUp, std::to_string(id_)}); }
void SkypeCallImpl::Answer() { ask({kCallAnswer, std::to_string(id_)}); }
void SkypeCallImpl::SendDigit(const std::string& digit) { ask({kCallSendDigit, std::to_string(id_), digit}); }

void SkypeCallImpl::SetInputPort(long deviceType, const std::string& port)
{
    ask({kCallInputPort, std::to_string(id_), std::to_string(deviceType), port});
}

void SkypeCallImpl::SetOutputPort(long deviceType, const std::string& port)
{
    ask({kCallOutputPort, std::to_string(id_), std::to_string(deviceType), port});
}

bool SkypeCallImpl::IsTransferAllowed(const std::string& name)
{
    // Only a first answer field of exactly 1 allows the transfer. 0 or any other number means no,
    // and a non-number throws.
    return answerNumber(ask({kCallCanTransfer, std::to_string(id_), name}), 0) == 1;
}

void SkypeCallImpl::Transfer(const std::string& name) { ask({kCallTransfer, std::to_string(id_), name}); }

} // namespace skype
