/*
 * Runs the injected work on a worker thread for the service: Run starts the worker and blocks
 * until it returns, and Stop sets the stop event and waits until Run has seen the worker end. The
 * lock and condition variable guard whether a worker exists.
 */
#include "monitor/service/service/TolvaneMonService.h"

#include "monitor/service/programs/ProgramPath.h"
#include "monitor/service/service/ServicePaths.h"

namespace monitor {

CTolvaneMonService::CTolvaneMonService(IServiceWork& work)
    : CNTService(kServiceName, "Velmar Tolvane™", "Velmar Tolvane™ service"), m_work(work)
{
}

CTolvaneMonService::~CTolvaneMonService() = default;

void CTolvaneMonService::buildCommandLine()
{
    m_commandLine = {ownProgramPath(), "service"};
}

void CTolvaneMonService::Run(int /*argc*/, char** /*argv*/)
{
    {
        std::lock_guard lock(m_lock);
        // A second Run while a worker exists only reports RUNNING again.
        if (m_workerExists) {
            SetStatus(SERVICE_RUNNING, kServiceWaitHint);
            return;
        }
        m_workerExists = true;
    }
    SetStatus(SERVICE_START_PENDING, kServiceWaitHint);
    m_worker = std::thread([this] { work(); });
    m_worker.join();
    {
        std::lock_guard lock(m_lock);
        m_workerExists = false;
    }
    m_workerEnded.notify_all();
    SetStatus(SERVICE_STOPPED, kServiceWaitHint);
}

void CTolvaneMonService::work()
{
    SetStatus(SERVICE_RUNNING, kServiceWaitHint);
    m_work.serviceRun(m_stopEvent);
    SetStatus(SERVICE_STOPPED, kServiceWaitHint);
}

void CTolvaneMonService::Stop()
{
    SetStatus(SERVICE_STOP_PENDING, kServiceStopWaitHint);
    m_stopEvent.set();
    {
        std::unique_lock lock(m_lock);
        m_workerEnded.wait(lock, [this] { return !m_workerExists; });
    }
    // The event is cleared once the worker has ended, so the next Run starts with it unset.
    m_stopEvent.reset();
}

} // namespace monitor
