/*
 * Thin automation objects that turn profile and client questions into requests over a shared Skype
 * link, sending a fresh request on each call; the client's close request also carries the link
 * generation recorded at construction.
 */
#include "channel/skype/SkypeClientObjects.h"

#include "channel/skype/SkypeCallImpl.h"
#include "skype/protocol/SkypeProtocol.h"

namespace skype {

SkypeProfileImpl::SkypeProfileImpl(std::shared_ptr<SkypeLink> link) : link_(std::move(link)) {}

// The credit comes from a new request each time, with 0 passed to answerNumber as its second
// argument.
long SkypeProfileImpl::GetCredit() { return answerNumber(link_->request({skypeproto::kGetCredit}), 0); }

SkypeClientImpl::SkypeClientImpl(std::shared_ptr<SkypeLink> link, SkypeLink::Generation generation, pid_t pid)
    : link_(std::move(link)), generation_(generation), pid_(pid)
{
}

void SkypeClientImpl::CloseClient() { link_->request({skypeproto::kCloseClient}, generation_); }

} // namespace skype
