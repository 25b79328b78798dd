#pragma once

#include "channel/skype/SkypeAutomation.h"
#include "channel/skype/SkypeLink.h"

#include <memory>

namespace skype {

// One call of the client, addressed by its id on the connection it was learnt on.
class SkypeCallImpl : public ISkypeCall {
public:
    SkypeCallImpl(std::shared_ptr<SkypeLink> link, SkypeLink::Generation generation, long id);

    bool IsObjectValid() const override { return true; }

    long GetCallId() override { return id_; }
    std::string GetPeerName() override;
    std::string GetPeerDisplayName() override;
    long GetCallKind() override;
    skypeproto::CallStatus GetCallState() override;
    long GetEndReason() override;
    void Hold() override;
    void Unhold() override;
    void HangUp() override;
    void Answer() override;
    void SendDigit(const std::string& digit) override;
    void SetInputPort(long deviceType, const std::string& port) override;
    void SetOutputPort(long deviceType, const std::string& port) override;
    bool IsTransferAllowed(const std::string& name) override;
    void Transfer(const std::string& name) override;

private:
    std::vector<std::string> ask(const std::vector<std::string>& request);
    std::string info(std::size_t field);

    std::shared_ptr<SkypeLink> link_;
    SkypeLink::Generation generation_;
    long id_;
};

// A number in a client's answer; a SkypeException when it is not one.
long answerNumber(const std::vector<std::string>& answer, std::size_t field);

} // namespace skype
