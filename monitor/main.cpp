#include "monitor/service/AppMessageBoxes.h"
#include "monitor/service/IDesktopOpener.h"
#include "monitor/service/IGatewayService.h"
#include "monitor/service/IRunLoopClock.h"
#include "monitor/service/MonitorWords.h"
#include "monitor/service/ServiceLogWork.h"
#include "monitor/service/TolvaneMgr.h"
#include "monitor/service/TolvaneMonitorApp.h"
#include "monitor/ui/RunMonitorWindow.h"

#include <memory>

// The monitor and service program: the administrator's window, the gateway service ("service") or the end
// of a running window ("close"). Qt starts only for the window.
int main(int argc, char** argv)
{
    monitor::CServiceLogWork serviceWork;
    // The window's channel manager, made once the window form is chosen; its shutdown follows the main
    // dialog.
    std::unique_ptr<monitor::CTolvaneMgr> manager;
    monitor::CTolvaneMonitorApp app(serviceWork, [&manager] {
        if (manager)
            manager->shutdown();
    });
    monitor::CGatewayService gatewayService(app.service());
    monitor::CRunLoopClock clock;
    monitor::CDesktopOpener desktopOpener;
    monitor::CAppMessageBoxes boxes(app);
    app.InitInstance(monitor::scanMonitorWords(argc, argv), [&] {
        // No channel processes yet: the window's channels cannot log on to their accounts.
        manager = std::make_unique<monitor::CTolvaneMgr>(
            monitor::ManagerServices{gatewayService, clock, desktopOpener, &boxes, {}});
        return monitor::ui::runMonitorWindow(argc, argv, {*manager, gatewayService, nullptr});
    });
    manager.reset();
    return 0;
}
