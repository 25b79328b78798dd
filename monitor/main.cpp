#include "channel/config/ModuleStrings.h"
#include "common/FileLogger.h"
#include "monitor/service/channels/ChannelProcessFactory.h"
#include "monitor/service/presentation/AppMessageBoxes.h"
#include "monitor/service/presentation/IDesktopOpener.h"
#include "monitor/service/service/IGatewayService.h"
#include "monitor/service/manager/IRunLoopClock.h"
#include "monitor/service/app/MonitorWords.h"
#include "monitor/service/checkers/ServiceChecker.h"
#include "monitor/service/manager/TolvaneMgr.h"
#include "monitor/service/app/TolvaneMonitorApp.h"
#include "monitor/ui/RunMonitorWindow.h"

#include <memory>

namespace {

// The process's logger for the program's whole life: after main it is uninstalled, then writes "Logger
// closed" and closes its file, as every log of the gateway ends.
struct ProcessLogger {
    ProcessLogger() { installLogger(&fileLogger); }
    ~ProcessLogger() { installLogger(nullptr); }
    CFileLogger fileLogger;
} processLogger;

// The manager reports to the service wrapper, which runs the manager's work: the work is handed to the
// wrapper first and finds the manager once both exist.
class ManagerWork final : public monitor::IServiceWork {
public:
    monitor::CTolvaneMgr* manager = nullptr;

    void serviceRun(platform::ManualResetEvent& stopEvent) override
    {
        if (manager)
            manager->serviceRun(stopEvent);
    }
};

} // namespace

// The monitor and service program: the administrator's window, the gateway service ("service") or the end
// of a running window ("close"). Qt starts only for the window.
int main(int argc, char** argv)
{
    ManagerWork work;
    std::unique_ptr<monitor::CTolvaneMgr> manager;
    monitor::CTolvaneMonitorApp app(work, [&manager] {
        if (manager)
            manager->shutdown();
    });
    monitor::CGatewayService gatewayService(app.service());
    monitor::CRunLoopClock clock;
    monitor::CDesktopOpener desktopOpener;
    monitor::CAppMessageBoxes boxes(app);
    monitor::CServiceChecker serviceChecker(gatewayService);
    // The channels' programs lie beside the gateway's libraries.
    const monitor::ChannelProcessFactory processes = monitor::channelProcessFactory({cmnGetBinPath(), &desktopOpener});
    // The service's manager asks no one (no message boxes).
    manager = std::make_unique<monitor::CTolvaneMgr>(
        monitor::ManagerServices{gatewayService, clock, desktopOpener, nullptr, processes});
    work.manager = manager.get();
    app.InitInstance(monitor::scanMonitorWords(argc, argv), [&] {
        // The window's manager shows its questions and warnings in boxes.
        work.manager = nullptr;
        manager = std::make_unique<monitor::CTolvaneMgr>(
            monitor::ManagerServices{gatewayService, clock, desktopOpener, &boxes, processes});
        return monitor::ui::runMonitorWindow(argc, argv,
                                             {*manager, gatewayService, &serviceChecker, nullptr, &desktopOpener});
    });
    // The manager goes before what it refers to.
    work.manager = nullptr;
    manager.reset();
    return 0;
}
