#pragma once

#include "common/SyncStop.h"
#include "monitor/service/presentation/IMonitorWindow.h"
#include "monitor/service/service/IServiceWork.h"
#include "monitor/service/presentation/LoggedMessageBoxes.h"
#include "monitor/service/app/MonitorWords.h"
#include "monitor/service/service/TolvaneMonService.h"
#include "monitor/service/app/UniAppWnd.h"

#include <functional>
#include <memory>

namespace monitor {

// The monitor program's application object: it picks the program's form from the command line words and
// runs the whole program inside InitInstance. It owns what the forms share: the all-channels stop event (for
// the program's whole life), the gateway service object and the window's single-instance marker.
//
// Threads: InitInstance and runUI run on the program's main thread, which in the window form is also the
// window's thread; the marker answers on a thread of its own.
class CTolvaneMonitorApp {
public:
    // Makes the window; called only in the window form, once the marker says no other window runs. The
    // toolkit starts here, so "service" and "close" need no display.
    using WindowFactory = std::function<std::unique_ptr<IMonitorWindow>()>;
    // The channel manager's shutdown after the main dialog has ended (master notifier, channel listener,
    // reachability checkers). Empty while there is nothing to shut down.
    using ManagerShutdown = std::function<void()>;

    // Opens the all-channels stop event; without one a line goes to stderr and the program goes on.
    // `serviceWork` is what the gateway service runs.
    CTolvaneMonitorApp(IServiceWork& serviceWork, ManagerShutdown managerShutdown);
    ~CTolvaneMonitorApp();
    CTolvaneMonitorApp(const CTolvaneMonitorApp&) = delete;
    CTolvaneMonitorApp& operator=(const CTolvaneMonitorApp&) = delete;

    // The whole program: the service dispatcher for "service", a close of the running window for "close",
    // else the window, unless one runs already. Always false.
    bool InitInstance(const MonitorWords& words, const WindowFactory& makeWindow);

    // The window form: the main dialog, answered through the marker while it runs, then the manager's
    // shutdown; or, while another user's copy runs, only a message box.
    void runUI(IMonitorWindow& window);

    // The message boxes of the program's current form: the window's while it exists, else the log.
    IMessageBoxes& messageBoxes();

    CTolvaneMonService& service() { return m_service; }
    CUniAppWnd& marker() { return m_uniAppWnd; }
    platform::NamedEvent* allChannelsEvent() const { return m_allChannelsEvent.get(); }

    static constexpr const char* kOtherUserText =
        "Gateway configuration program is already in use by another computer user, please try again later!";
    // The same box when every copy in the way is this user's own (one whose window did not answer the
    // marker: still starting, or of another installation).
    static constexpr const char* kSameUserText =
        "Gateway configuration program is already running for this user, please try again later!";

private:
    void runWindow(const WindowFactory& makeWindow);

    SyncStopHandle m_allChannelsEvent;
    CTolvaneMonService m_service;
    CUniAppWnd m_uniAppWnd;
    ManagerShutdown m_managerShutdown;
    CLoggedMessageBoxes m_loggedBoxes;
    IMonitorWindow* m_window = nullptr;
};

} // namespace monitor
