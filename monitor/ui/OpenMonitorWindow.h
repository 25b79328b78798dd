#pragma once

#include "monitor/service/IMonitorWindow.h"

#include <memory>

namespace monitor::ui {

// Starts Qt and opens the program's window over it; the window owns the QApplication. `argc` and `argv`
// must outlive the window. Call on the program's main thread.
std::unique_ptr<IMonitorWindow> openMonitorWindow(int& argc, char** argv);

} // namespace monitor::ui
