#pragma once

#include "monitor/service/service/ServiceStatus.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace monitor {

// One service that runs in a process of its own: installs and removes it, starts and stops it through the
// service manager (systemd, or the built-in supervisor where systemd does not run), runs the dispatcher in
// the service's process and reports the service's state.
//
// Threads, in the service's process: the dispatcher runs on the main thread and takes SIGTERM there as
// the stop control (`Handler`); `ServiceMain` runs on a thread the dispatcher starts and stays in `Run` until
// the work has ended; the subclass's worker and the channel manager report through `SetStatus` from their
// own threads. Every report goes through one lock, which guards the status record and the checkpoint
// counter, so reports reach the service manager in the order they were made.
class CNTService {
public:
    // The process's one service object is the last one constructed; `ServiceMain` and `Handler` act on it.
    CNTService(std::string serviceName, std::string displayName = {}, std::string description = {});
    virtual ~CNTService();
    CNTService(const CNTService&) = delete;
    CNTService& operator=(const CNTService&) = delete;

    virtual void Run(int argc, char** argv) = 0;
    virtual void Stop() = 0;
    virtual void Pause() {}
    virtual void Continue() {}
    virtual void Shutdown() {}

    // In the service's process: runs the dispatcher and returns when the service main function has
    // returned. False at once when no service manager launched this process. Call on the main thread before
    // any other thread starts.
    virtual bool StartDispatcher();

    // Writes the unit for `commandLine` (the program's own path when null) and enables it. False when the
    // unit exists already, the command line cannot be written into a unit, or enabling fails (the unit is
    // then removed again).
    virtual bool Install(const std::vector<std::string>* commandLine);
    // Stops the service and waits, disables and deletes the unit: true when it was deleted.
    virtual bool Remove();
    // Starts the service and waits while it is starting, at most the wait limit: true when it runs.
    virtual bool Start();
    // Asks the service to stop and waits while it is stopping, at most the wait limit: true when it has
    // stopped.
    virtual bool StopService();
    // A service that stays pending longer than this has failed to start or stop, as far as the waits above
    // are concerned.
    static constexpr std::chrono::milliseconds kDefaultWaitLimit{std::chrono::minutes(2)};
    void setWaitLimit(std::chrono::milliseconds limit) { m_waitLimit = limit; }
    // Puts the description into the installed unit; true when there is none to put.
    virtual bool SetDescription();

    bool IsInstalled() const;
    // Installed, the caller may manage services, and not stopped.
    bool IsRunning() const;
    // SERVICE_STOPPED 1 ... SERVICE_PAUSED 7; 0 when the query fails; -1 when the service is not installed.
    std::int32_t QueryState() const;

    // A report of the running service. SERVICE_STOPPED is reported only by the service main function as its
    // last report, when the process is about to end: any earlier one would tell the service manager that
    // the ports and channels are free while they are not, so it is reported as SERVICE_STOP_PENDING.
    void SetStatus(std::uint32_t state, std::uint32_t waitHint);

    static void ServiceMain(int argc, char** argv);
    static void Handler(std::uint32_t control);

    // The dispatcher of a process the service manager launched, reporting to `reporter`: what
    // `StartDispatcher` runs once the launch is verified. Every thread it starts has ended when it returns.
    bool dispatch(IServiceReporter& reporter, int argc, char** argv);

    const std::string& serviceName() const { return m_serviceName; }
    const std::string& description() const { return m_description; }
    void setDescriptionText(std::string description) { m_description = std::move(description); }

protected:
    // The recorded state, as the last report left it.
    std::uint32_t currentState() const;

private:
    bool report(std::uint32_t state, std::uint32_t controls, std::uint32_t checkPoint, std::uint32_t waitHint);
    bool reportPending(std::uint32_t state, std::uint32_t waitHint);
    bool sendStartControl() const;
    bool sendStopControl() const;
    // Polls every `interval` while the state is STOP_PENDING (up to the wait limit), and while a stop just
    // sent has not been taken yet; returns the last state seen.
    std::int32_t waitWhileStopping(std::int32_t interval) const;

    std::string m_serviceName;
    std::string m_displayName;
    std::string m_description;

    mutable std::mutex m_reportLock;
    std::uint32_t m_checkPoint = 0;
    SERVICE_STATUS m_status;
    IServiceReporter* m_reporter = nullptr;
    int m_stateChanged = -1; // eventfd the dispatcher watches while a stop waits for the start to end
    std::chrono::milliseconds m_waitLimit = kDefaultWaitLimit;
};

} // namespace monitor
