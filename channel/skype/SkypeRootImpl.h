#pragma once

#include "channel/skype/SkypeAutomation.h"
#include "channel/skype/SkypeEventDispatcher.h"
#include "channel/skype/SkypeLink.h"
#include "platform/OwnedThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace skype {

// The automation object. A thread of its own keeps the connection to the client of the Skype folder: it
// connects whenever a client listens there (checking that the client runs under this account), reads the
// client's answers and events, and reports the client coming and going as attachment events.
class SkypeRootImpl : public ISkypeRoot {
public:
    explicit SkypeRootImpl(std::string skypeFolder);
    ~SkypeRootImpl() override;

    bool IsObjectValid() const override { return true; }

    std::string GetLoggedUser() override;
    long GetProtocolVersion() override;
    void AttachClient(long protocol, long wait) override;
    MTObjects::THolder<ISkypeCall> StartCall(const std::string& callee, const std::string& target2,
                                             const std::string& target3, const std::string& target4) override;
    MTObjects::THolder<ISkypeProfile> GetUserProfile() override;
    MTObjects::THolder<ISkypeClient> GetClientProgram() override;
    std::vector<MTObjects::THolder<ISkypeCall>> GetActiveCalls() override;
    unsigned long Advise(ISkypeEventSink* sink) override;
    bool Unadvise(unsigned long cookie) override;

private:
    // How a connection to the client went: whether the client said anything the binding understood, and
    // why the connection ended when it broke.
    struct Session {
        bool understood = false;
        std::string broken;
    };

    void keepConnected();
    Session readEvents(int socket, SkypeLink::Generation generation);
    // An attachment event; with the generation of the connection it speaks of, dropped with that connection.
    void postAttachment(long status, SkypeLink::Generation generation = 0);
    bool waitBeforeRetry(std::chrono::milliseconds delay);
    // The stop's wake-up: ends a wait before the next try and a read from the client.
    void wakeForStop();

    const std::string socketPath_;
    std::shared_ptr<SkypeLink> link_ = std::make_shared<SkypeLink>();
    SkypeEventDispatcher dispatcher_;
    // Set by the first AttachClient: from then on the client's coming and going is reported.
    std::atomic<bool> attachWanted_{false};
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    platform::OwnedThread keeper_{"vt-skype-link"};
};

} // namespace skype
