// A gateway service for the built-in supervisor that is slow to answer: it reports START_PENDING for the
// first argument's milliseconds before RUNNING, and STOP_PENDING for the second's after SIGTERM before it
// ends. A negative time is never: the service stays pending until it is killed.
#include "monitor/service/service/ServiceStatus.h"
#include "monitor/service/supervisor/Supervisor.h"
#include "monitor/service/supervisor/SupervisorStatus.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {

void report(monitor::StatusFileReporter& reporter, std::uint32_t state, std::uint32_t checkPoint)
{
    monitor::SERVICE_STATUS status;
    status.currentState = state;
    status.controlsAccepted = state == monitor::SERVICE_RUNNING ? monitor::SERVICE_ACCEPT_STOP : 0;
    status.checkPoint = checkPoint;
    status.waitHint = monitor::kServiceWaitHint;
    reporter.report(status);
}

void pending(long milliseconds)
{
    if (milliseconds < 0) {
        for (;;)
            pause();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || !monitor::takeOverSupervisorLock())
        return 2;
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    monitor::StatusFileReporter reporter;
    report(reporter, monitor::SERVICE_START_PENDING, 1);
    pending(std::atol(argv[1]));
    report(reporter, monitor::SERVICE_RUNNING, 0);
    int signal = 0;
    sigwait(&stop, &signal);
    report(reporter, monitor::SERVICE_STOP_PENDING, 1);
    pending(std::atol(argv[2]));
    report(reporter, monitor::SERVICE_STOPPED, 0);
    return 0;
}
