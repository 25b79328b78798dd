#pragma once

#include "monitor/service/presentation/IMessageBoxes.h"

#include <cstdint>
#include <functional>

namespace monitor {

// The administrator's window as the application object drives it, without knowing the toolkit. It exists
// only in the window form of the program and is made and destroyed on the program's main thread.
class IMonitorWindow {
public:
    virtual ~IMonitorWindow() = default;

    // The window's message boxes; for the window's thread only.
    virtual IMessageBoxes& messageBoxes() = 0;

    // Creates the main dialog and runs it modally on this thread; returns when it has ended. `created` is
    // called with the dialog's handle (never 0) once the dialog exists and before it runs.
    virtual void runMainDialog(const std::function<void(std::int64_t handle)>& created) = 0;

    // Any thread; each returns at once and the window acts on its own thread. Raise: the main dialog is
    // restored unless maximised, raised and activated. Quit (a posted WM_QUIT): every modal loop ends,
    // message boxes and dialogs, and then the main dialog, without their close handlers.
    virtual void requestRaise() = 0;
    virtual void requestQuit() = 0;
};

} // namespace monitor
