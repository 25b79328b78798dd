#pragma once

namespace monitor {

class IChannelManager;

// Watches the gateway service's state for the main window and reports it through the owner's dispatcher
// (a record with sipState 300 to 303 and no channel).
class IServiceChecker {
public:
    virtual ~IServiceChecker() = default;

    // Starts the watching thread; false when it could not be made.
    virtual bool start(IChannelManager& owner) = 0;
    // Ends the thread and waits for it; harmless when it does not run.
    virtual void stop() = 0;
};

} // namespace monitor
