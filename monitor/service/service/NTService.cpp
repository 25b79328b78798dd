/*
 * Runs a service lifecycle on Linux and controls it from outside. dispatch blocks SIGTERM, reads
 * it through a signalfd and runs ServiceMain on a thread of its own. A stop signal becomes a stop
 * control once the service has left its start-pending state. Status reports go to an
 * IServiceReporter under m_reportLock. The controlling side installs a unit file, starts and stops
 * it through systemctl or the supervisor, and polls QueryState until the wanted state or a time
 * limit. g_service links the static ServiceMain and Handler to the object.
 */
#include "monitor/service/service/NTService.h"

#include "monitor/service/programs/ProgramPath.h"
#include "monitor/service/service/ServicePaths.h"
#include "monitor/service/service/ServiceRights.h"
#include "monitor/service/service/ServiceLaunch.h"
#include "monitor/service/service/ServiceUnit.h"
#include "monitor/service/supervisor/Supervisor.h"
#include "monitor/service/service/Systemctl.h"
#include "platform/AtomicFile.h"
#include "platform/UniqueFd.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace monitor {
namespace {

// Set by each constructor; the destructor clears it only while it still points at that object.
std::atomic<CNTService*> g_service{nullptr};

// A stop sent to a service that has not taken it yet (a signal is asynchronous) leaves it running for a
// moment; this long the stopping wait allows for that before it gives up.
constexpr auto kStopAcknowledgement = std::chrono::seconds(30);

void drain(int fd)
{
    // The descriptors are non-blocking, so the loop ends once nothing is left, consuming several
    // signals or eventfd counts in one go.
    char buffer[sizeof(signalfd_siginfo) * 4];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

void sleepMs(std::int32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

CNTService::CNTService(std::string serviceName, std::string displayName, std::string description)
    : m_serviceName(std::move(serviceName)), m_displayName(displayName.empty() ? m_serviceName : std::move(displayName)),
      m_description(std::move(description))
{
    g_service = this;
}

CNTService::~CNTService()
{
    CNTService* self = this;
    g_service.compare_exchange_strong(self, nullptr);
}

bool CNTService::StartDispatcher()
{
    // Without a reporter, status reports could go nowhere, so nothing is run.
    const auto reporter = reporterOfServiceLaunch();
    if (!reporter)
        return false;
    // ServiceMain gets a writable one-entry argv, "service".
    char name[] = "service";
    char* argv[] = {name, nullptr};
    return dispatch(*reporter, 1, argv);
}

bool CNTService::dispatch(IServiceReporter& reporter, int argc, char** argv)
{
    // SIGTERM is the stop control: taken from a descriptor on this thread, blocked in every thread the
    // service starts (they inherit the mask).
    sigset_t term;
    // The mask is set before the service thread starts, so that thread inherits it and SIGTERM
    // only ever reaches the signalfd instead of ending the process.
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigset_t previous;
    if (pthread_sigmask(SIG_BLOCK, &term, &previous) != 0)
        return false;
    platform::UniqueFd signals(signalfd(-1, &term, SFD_CLOEXEC | SFD_NONBLOCK));
    platform::UniqueFd mainEnded(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    platform::UniqueFd stateChanged(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!signals.valid() || !mainEnded.valid() || !stateChanged.valid()) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return false;
    }
    {
        std::lock_guard lock(m_reportLock);
        m_reporter = &reporter;
        // report writes to this eventfd, which wakes the loop when the state changes; a stop that
        // waited for the start is then handled.
        m_stateChanged = stateChanged.get();
        m_checkPoint = 0;
        m_status = SERVICE_STATUS{};
    }

    // Not an OwnedThread: it ends on its own when ServiceMain returns, and is joined in this function.
    std::thread serviceMain([&] {
        ServiceMain(argc, argv);
        eventfd_write(mainEnded.get(), 1);
    });
    bool stopWanted = false;
    bool stopHandled = false;
    for (;;) {
        pollfd watched[] = {{mainEnded.get(), POLLIN, 0}, {signals.get(), POLLIN, 0}, {stateChanged.get(), POLLIN, 0}};
        // EINTR polls again; any other poll error leaves the loop, and the thread is still joined.
        if (poll(watched, 3, -1) < 0 && errno != EINTR)
            break;
        // ServiceMain's end stops the loop, even with a stop still wanted.
        if (watched[0].revents != 0)
            break;
        if (watched[1].revents != 0) {
            drain(signals.get());
            stopWanted = true;
        }
        if (watched[2].revents != 0)
            drain(stateChanged.get());
        // A starting service takes no control: the stop waits until it runs.
        if (stopWanted && !stopHandled && currentState() != SERVICE_START_PENDING) {
            stopHandled = true;
            Handler(SERVICE_CONTROL_STOP);
        }
    }
    serviceMain.join();
    {
        std::lock_guard lock(m_reportLock);
        m_reporter = nullptr;
        m_stateChanged = -1;
    }
    // A stop that came too late is consumed here, so that restoring the mask does not end the process.
    drain(signals.get());
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return true;
}

void CNTService::ServiceMain(int argc, char** argv)
{
    CNTService* service = g_service;
    // Without a live object or a reporter set by dispatch, no status is reported at all.
    if (service == nullptr)
        return;
    {
        std::lock_guard lock(service->m_reportLock);
        if (service->m_reporter == nullptr)
            return;
    }
    // Run only follows a delivered start-pending report; STOPPED is reported either way, after Run
    // returns.
    if (service->reportPending(SERVICE_START_PENDING, kServiceWaitHint))
        service->Run(argc, argv);
    service->report(SERVICE_STOPPED, SERVICE_ACCEPT_STOP, 0, kServiceWaitHint);
}

void CNTService::Handler(std::uint32_t control)
{
    CNTService* service = g_service;
    if (service == nullptr)
        return;
    switch (control) {
    case SERVICE_CONTROL_STOP:
        {
            std::lock_guard lock(service->m_reportLock);
            // The state changes locally without a report, so currentState and an interrogation
            // during Stop show stopping.
            service->m_status.currentState = SERVICE_STOP_PENDING;
        }
        service->Stop();
        break;
    case SERVICE_CONTROL_INTERROGATE:
        // An interrogation re-reports the current state; a pending state raises the checkpoint
        // again.
        service->SetStatus(service->currentState(), kServiceWaitHint);
        break;
    default:
        break;
    }
}

void CNTService::SetStatus(std::uint32_t state, std::uint32_t waitHint)
{
    // STOPPED cannot be reported through here; it becomes STOP_PENDING, leaving the final STOPPED
    // to ServiceMain after Run returns.
    if (state == SERVICE_STOPPED)
        state = SERVICE_STOP_PENDING;
    if (state == SERVICE_RUNNING)
        report(state, SERVICE_ACCEPT_STOP, 0, waitHint);
    else
        reportPending(state, waitHint);
}

bool CNTService::reportPending(std::uint32_t state, std::uint32_t waitHint)
{
    // The checkpoint is raised under the report lock, so checkpoints reach the manager in rising order.
    return report(state, state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP, 0, waitHint);
}

bool CNTService::report(std::uint32_t state, std::uint32_t controls, std::uint32_t checkPoint,
                        std::uint32_t waitHint)
{
    std::lock_guard lock(m_reportLock);
    const bool pending = state != SERVICE_RUNNING && state != SERVICE_STOPPED;
    m_status.currentState = state;
    m_status.controlsAccepted = controls;
    m_status.win32ExitCode = 0;
    m_status.serviceSpecificExitCode = 0;
    // Pending states get rising checkpoints (1, 2, 3, ...); RUNNING and STOPPED get the given
    // value, which every caller here passes as 0. m_checkPoint is reset only in dispatch.
    m_status.checkPoint = pending ? ++m_checkPoint : checkPoint;
    m_status.waitHint = waitHint;
    const bool delivered = m_reporter != nullptr && m_reporter->report(m_status);
    // The dispatch loop is woken even when the reporter refused; outside dispatch, m_stateChanged
    // is -1.
    if (m_stateChanged >= 0)
        eventfd_write(m_stateChanged, 1);
    return delivered;
}

std::uint32_t CNTService::currentState() const
{
    std::lock_guard lock(m_reportLock);
    return m_status.currentState;
}

bool CNTService::IsInstalled() const
{
    struct stat info;
    return stat(serviceUnitPath().c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool CNTService::IsRunning() const
{
    // False without management rights, and for every state up to STOPPED: -1 not installed, 0
    // failed query, 1 stopped.
    return canManageServices() && QueryState() > static_cast<std::int32_t>(SERVICE_STOPPED);
}

std::int32_t CNTService::QueryState() const
{
    if (!IsInstalled())
        return -1;
    if (serviceManagerKind() == ServiceManagerKind::Systemd)
        return querySystemdState(serviceUnitName());
    return supervisorQueryState();
}

bool CNTService::Install(const std::vector<std::string>* commandLine)
{
    std::vector<std::string> argv;
    // A null command line means this program with no arguments.
    if (commandLine != nullptr) {
        argv = *commandLine;
    } else {
        const std::string path = ownProgramPath();
        if (path.empty())
            return false;
        argv.push_back(path);
    }
    const auto unit = buildServiceUnit(m_description.empty() ? m_displayName : m_description, argv);
    if (!unit)
        return false;
    const std::string path = serviceUnitPath();
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    // Exclusive creation makes an existing unit file fail the install. An error from
    // create_directories is ignored; a missing folder shows up here as a failed creation.
    if (platform::createFileExclusively(path, *unit, 0644, static_cast<gid_t>(-1), nullptr) !=
        platform::CreateStatus::Created)
        return false;
    const bool systemd = serviceManagerKind() == ServiceManagerKind::Systemd;
    // After enabling (and, under systemd, reloading), any failure disables the unit and deletes
    // the file, leaving no half-installed unit behind.
    if (runSystemctl({"enable", serviceUnitName()}) && (!systemd || runSystemctl({"daemon-reload"})))
        return true;
    runSystemctl({"disable", serviceUnitName()});
    unlink(path.c_str());
    return false;
}

bool CNTService::Remove()
{
    if (!IsInstalled())
        return false;
    // Polls once a second while stopping, but deletion goes ahead whatever state the wait ends in.
    if (sendStopControl())
        waitWhileStopping(1000);
    runSystemctl({"disable", serviceUnitName()});
    const bool deleted = unlink(serviceUnitPath().c_str()) == 0;
    if (serviceManagerKind() == ServiceManagerKind::Systemd)
        runSystemctl({"daemon-reload"});
    return deleted;
}

bool CNTService::Start()
{
    if (!sendStartControl())
        return false;
    // Polls once a second while the state is START_PENDING, up to m_waitLimit; only RUNNING counts
    // as success.
    const auto giveUp = std::chrono::steady_clock::now() + m_waitLimit;
    std::int32_t state = 0;
    do {
        sleepMs(1000);
        state = QueryState();
    } while (state == static_cast<std::int32_t>(SERVICE_START_PENDING) && std::chrono::steady_clock::now() < giveUp);
    return state == static_cast<std::int32_t>(SERVICE_RUNNING);
}

bool CNTService::StopService()
{
    if (!sendStopControl())
        return false;
    // Polls every 200 ms; only STOPPED counts as success.
    return waitWhileStopping(200) == static_cast<std::int32_t>(SERVICE_STOPPED);
}

bool CNTService::SetDescription()
{
    // With no description there is nothing to change, which counts as success.
    if (m_description.empty())
        return true;
    std::string text;
    if (platform::readWholeFile(serviceUnitPath(), text, nullptr) != platform::ReadStatus::Read)
        return false;
    const auto updated = withUnitDescription(text, m_description);
    // False when withUnitDescription yields nothing or the atomic rewrite fails.
    return updated && platform::replaceFileAtomically(serviceUnitPath(), *updated, 0644, nullptr);
}

bool CNTService::sendStartControl() const
{
    if (!IsInstalled())
        return false;
    if (serviceManagerKind() == ServiceManagerKind::Systemd)
        return runSystemctl({"start", "--no-block", serviceUnitName()});
    std::string text;
    if (platform::readWholeFile(serviceUnitPath(), text, nullptr) != platform::ReadStatus::Read)
        return false;
    // Without systemd, the command line is read back from the unit file, so the supervisor starts
    // what Install wrote.
    const auto commandLine = unitCommandLine(text);
    return commandLine && supervisorLaunch(*commandLine);
}

bool CNTService::sendStopControl() const
{
    if (!IsInstalled())
        return false;
    if (serviceManagerKind() == ServiceManagerKind::Systemd)
        return runSystemctl({"stop", "--no-block", serviceUnitName()});
    return supervisorSendStop();
}

std::int32_t CNTService::waitWhileStopping(std::int32_t interval) const
{
    const auto now = std::chrono::steady_clock::now();
    const auto acknowledgement = now + kStopAcknowledgement;
    const auto giveUp = now + m_waitLimit;
    std::int32_t state = 0;
    for (;;) {
        sleepMs(interval);
        state = QueryState();
        if (state == static_cast<std::int32_t>(SERVICE_STOP_PENDING)) {
            if (std::chrono::steady_clock::now() < giveUp)
                continue;
            return state;
        }
        const bool notTakenYet = state == static_cast<std::int32_t>(SERVICE_RUNNING) || state == static_cast<std::int32_t>(SERVICE_START_PENDING);
        if (!notTakenYet || std::chrono::steady_clock::now() >= acknowledgement)
            return state;
    }
}

} // namespace monitor
