#include "monitor/service/app/UniAppWnd.h"

#include "channel/config/ModuleStrings.h"

#include <unistd.h>

#include <string>
#include <thread>

namespace monitor {

CUniAppWnd::~CUniAppWnd()
{
    // The marker's thread may hand requests on until it has stopped.
    m_marker.destroy();
}

std::string CUniAppWnd::title()
{
    return std::string(cmnGetBinPath()) + "VelmarTolvaneMonitor";
}

bool CUniAppWnd::findOrCreate(bool closeRunning)
{
    const std::string name = title();
    const auto created = m_marker.create(
        name, [this](std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
            return WindowProc(message, wParam, lParam);
        });
    if (created == platform::MarkerWindow::CreateResult::Squatted) {
        // Another account took the name to keep this program from running: it runs, without a marker.
        const std::string line = "VelmarTolvaneMon: warning: the marker name is held by user " +
                                 std::to_string(static_cast<int>(m_marker.holder())) + ", running without it\n";
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    }
    if (created != platform::MarkerWindow::CreateResult::InUse)
        return true;

    const auto answer = platform::MarkerWindow::send(name, platform::WM_UNIAPP_QUERY);
    if (answer.answered && answer.result != 0) {
        if (closeRunning) {
            closeInstance(name);
        } else {
            platform::MarkerWindow::send(name, WM_UNIAPP_RAISE);
            m_runningInstance = answer.result;
        }
    }
    return false;
}

// Asks the running window to quit, then waits until its main dialog has gone (its marker answers 0, or no
// marker answers at all) and a little longer, so that it has ended its work when "close" returns.
void CUniAppWnd::closeInstance(const std::string& name)
{
    platform::MarkerWindow::send(name, WM_QUIT);
    for (;;) {
        std::this_thread::sleep_for(kClosePoll);
        const auto answer = platform::MarkerWindow::send(name, platform::WM_UNIAPP_QUERY);
        if (!answer.answered || answer.result == 0)
            break;
    }
    std::this_thread::sleep_for(kClosePoll);
}

void CUniAppWnd::setWindow(IMonitorWindow* window)
{
    std::lock_guard lock(m_windowLock);
    m_window = window;
}

void CUniAppWnd::setMainWindow(std::int64_t handle)
{
    m_marker.setMainWindow(handle);
}

std::int64_t CUniAppWnd::WindowProc(std::uint32_t message, std::uint64_t /*wParam*/, std::int64_t /*lParam*/)
{
    if (message == platform::WM_UNIAPP_QUERY)
        return m_marker.mainWindow();
    if (message == WM_UNIAPP_RAISE || message == WM_QUIT) {
        std::lock_guard lock(m_windowLock);
        if (m_window) {
            if (message == WM_QUIT)
                m_window->requestQuit();
            else
                m_window->requestRaise();
        }
    }
    return 0;
}

} // namespace monitor
