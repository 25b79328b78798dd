#pragma once

#include "monitor/service/presentation/IMonitorWindow.h"

#include <memory>

namespace monitor {
class IChannelManager;
class IDesktopOpener;
class IGatewayService;
class IServiceChecker;
} // namespace monitor

namespace monitor::ui {

class IMonitorDialogs;

// What the main window works with besides Qt. They outlive the window; the checker may be none. Without
// dialogs the window opens its own on the screen; without a desktop opener the help pages open nothing.
struct MonitorWindowParts {
    IChannelManager& manager;
    IGatewayService& service;
    IServiceChecker* checker = nullptr;
    IMonitorDialogs* dialogs = nullptr;
    IDesktopOpener* desktopOpener = nullptr;
};

// The window form of the program: starts Qt in the Fusion style and returns the window, over `parts`, that
// the application object runs; the window owns the QApplication. `argc` and `argv` must outlive the
// window. Call on the program's main thread.
std::unique_ptr<IMonitorWindow> runMonitorWindow(int& argc, char** argv, const MonitorWindowParts& parts);

} // namespace monitor::ui
