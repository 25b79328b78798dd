#pragma once

#include "monitor/service/service/IServiceWork.h"
#include "monitor/service/service/NTService.h"
#include "platform/ManualResetEvent.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace monitor {

// The gateway service "VelmarTolvaneSvc": its work runs on a worker thread, and a stop request sets the
// stop event the work watches, then waits until the work has ended.
//
// Threads: `Run` runs on the service main thread, starts the worker and is the one thread that joins it;
// `Stop` runs on the dispatcher's thread and waits on a condition that `Run` signals once the worker has
// been joined. The worker runs the work. `m_lock` guards the worker's existence.
class CTolvaneMonService : public CNTService {
public:
    explicit CTolvaneMonService(IServiceWork& work);
    ~CTolvaneMonService() override;

    void Run(int argc, char** argv) override;
    void Stop() override;

    // The command line the service is installed with: the program's full path, then "service".
    void buildCommandLine();
    const std::vector<std::string>& commandLine() const { return m_commandLine; }

private:
    void work();

    IServiceWork& m_work;
    std::vector<std::string> m_commandLine;
    platform::ManualResetEvent m_stopEvent;
    std::mutex m_lock;
    std::condition_variable m_workerEnded;
    bool m_workerExists = false;
    // Not an OwnedThread: Run starts and joins it itself, and it ends through the stop event, not a stop token.
    std::thread m_worker;
};

} // namespace monitor
