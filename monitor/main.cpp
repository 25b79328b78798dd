#include "monitor/service/MonitorWords.h"
#include "monitor/service/ServiceLogWork.h"
#include "monitor/service/TolvaneMonitorApp.h"
#include "monitor/ui/OpenMonitorWindow.h"

// The monitor and service program: the administrator's window, the gateway service ("service") or the end
// of a running window ("close"). Qt starts only for the window.
int main(int argc, char** argv)
{
    monitor::CServiceLogWork serviceWork;
    // The channel manager's shutdown joins here once the manager exists; until then the window starts
    // nothing that would need it.
    monitor::CTolvaneMonitorApp app(serviceWork, {});
    app.InitInstance(monitor::scanMonitorWords(argc, argv), [&argc, argv] { return monitor::ui::openMonitorWindow(argc, argv); });
    return 0;
}
