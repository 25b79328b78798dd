#pragma once

#include "monitor/service/presentation/IMonitorWindow.h"
#include "platform/MarkerWindow.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace monitor {

// Messages a second start sends through the marker besides WM_UNIAPP_QUERY. One process cannot move another's
// window, so the raise is a request the running window carries out itself.
inline constexpr std::uint32_t WM_QUIT = 0x0012;
inline constexpr std::uint32_t WM_UNIAPP_RAISE = platform::WM_APP + 101;

// The monitor window's single-instance marker, titled "%sVelmarTolvaneMonitor" after the folder of the core
// library. It answers WM_UNIAPP_QUERY with the main dialog's handle while the dialog runs, 0 otherwise, and
// hands a raise request or WM_QUIT to the window.
//
// Threads: the marker's own thread answers the messages; `setWindow`, `findOrCreate` and `destroy` run on
// the program's main thread. `m_windowLock` keeps the window from being cleared while a request is being
// handed to it.
class CUniAppWnd {
public:
    static constexpr std::chrono::milliseconds kClosePoll{200};

    CUniAppWnd() = default;
    ~CUniAppWnd();
    CUniAppWnd(const CUniAppWnd&) = delete;
    CUniAppWnd& operator=(const CUniAppWnd&) = delete;

    static std::string title();

    // True when no other window of this account runs; the marker then exists (or, when the system refuses
    // one, the window runs without). False when a running one was found: it has been asked to come forward,
    // or with `closeRunning` to quit, and this call has waited until its main dialog was gone plus 200 ms.
    bool findOrCreate(bool closeRunning);

    // The window that takes raise and quit requests; null when there is none (the requests are then dropped).
    void setWindow(IMonitorWindow* window);
    // The main window answered to WM_UNIAPP_QUERY, 0 for none.
    void setMainWindow(std::int64_t handle);

    // What the marker answers to a message.
    std::int64_t WindowProc(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam);

    bool exists() const { return m_marker.exists(); }
    void destroy() { m_marker.destroy(); }

    // The handle the running instance answered, 0 until one was found.
    std::int64_t runningInstance() const { return m_runningInstance; }

private:
    void closeInstance(const std::string& title);

    platform::MarkerWindow m_marker;
    std::int64_t m_runningInstance = 0;
    std::mutex m_windowLock;
    IMonitorWindow* m_window = nullptr;
};

} // namespace monitor
