/*
 * Runs the monitor program in one of three forms chosen by the command line words: the gateway
 * service's dispatcher, a close of the running window, or the window itself. The window is made
 * only after the marker finds no other window of this account. It is known to the marker and to
 * messageBoxes only while runUI runs.
 */
#include "monitor/service/app/TolvaneMonitorApp.h"

#include "monitor/service/app/OtherUsers.h"
#include "monitor/service/app/StopEventNotice.h"

#include <unistd.h>

namespace monitor {

CTolvaneMonitorApp::CTolvaneMonitorApp(IServiceWork& serviceWork, ManagerShutdown managerShutdown)
    : m_service(serviceWork), m_managerShutdown(std::move(managerShutdown))
{
    // On failure the handle stays empty, and the returned code is the errno the notice reports.
    const int code = cmnGetSyncStop(0, "VelmarGWEVENT", m_allChannelsEvent);
    if (!m_allChannelsEvent)
        noticeMissingStopEvent(STDERR_FILENO, code);
}

// The marker goes first, so that no request reaches a window while the rest is taken down; the members
// follow in reverse order.
CTolvaneMonitorApp::~CTolvaneMonitorApp()
{
    m_uniAppWnd.destroy();
}

bool CTolvaneMonitorApp::InitInstance(const MonitorWords& words, const WindowFactory& makeWindow)
{
    m_service.buildCommandLine();
    if (words.service) {
        if (m_service.IsInstalled())
            m_service.StartDispatcher();
    } else if (words.close) {
        // With true the running window is asked to quit and is waited for, and nothing follows.
        m_uniAppWnd.findOrCreate(true);
    } else if (m_uniAppWnd.findOrCreate(false)) {
        runWindow(makeWindow);
    }
    return false;
}

void CTolvaneMonitorApp::runWindow(const WindowFactory& makeWindow)
{
    const std::unique_ptr<IMonitorWindow> window = makeWindow();
    m_window = window.get();
    m_uniAppWnd.setWindow(window.get());
    runUI(*window);
    // Cleared before the window is destroyed at the end of this scope, so the marker's thread
    // hands no request to a freed window.
    m_uniAppWnd.setWindow(nullptr);
    m_window = nullptr;
}

void CTolvaneMonitorApp::runUI(IMonitorWindow& window)
{
    bool anotherUser = true;
    if (!checkOtherUsers(m_service, &anotherUser)) {
        window.messageBoxes().show(nullptr, anotherUser ? kOtherUserText : kSameUserText, IMessageBoxes::Icon::error,
                                   IMessageBoxes::Buttons::ok, IMessageBoxes::defaultCaption);
        return;
    }
    window.runMainDialog([this](std::int64_t handle) { m_uniAppWnd.setMainWindow(handle); });
    // From here the marker answers 0 to a query, which ends the polling of a "close" start.
    m_uniAppWnd.setMainWindow(0);
    if (m_managerShutdown)
        m_managerShutdown();
}

IMessageBoxes& CTolvaneMonitorApp::messageBoxes()
{
    return m_window ? m_window->messageBoxes() : m_loggedBoxes;
}

} // namespace monitor
