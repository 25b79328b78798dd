#pragma once

#include "channel/skype/SkypeAutomation.h"
#include "channel/skype/SkypeLink.h"

#include <memory>

namespace skype {

// The signed-in user's profile, read from the client on each question.
class SkypeProfileImpl : public ISkypeProfile {
public:
    explicit SkypeProfileImpl(std::shared_ptr<SkypeLink> link);
    bool IsObjectValid() const override { return true; }
    long GetCredit() override;

private:
    std::shared_ptr<SkypeLink> link_;
};

// The client program as it ran when this object was made.
class SkypeClientImpl : public ISkypeClient {
public:
    SkypeClientImpl(std::shared_ptr<SkypeLink> link, SkypeLink::Generation generation, pid_t pid);
    bool IsObjectValid() const override { return true; }
    void CloseClient() override;
    pid_t GetProcessId() override { return pid_; }

private:
    std::shared_ptr<SkypeLink> link_;
    SkypeLink::Generation generation_;
    pid_t pid_;
};

} // namespace skype
