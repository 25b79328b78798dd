#pragma once

#include "platform/ModalLoop.h"

#include <mutex>

namespace host {

// The dialog whose modal loop runs, as the stop thread sees it. The user-interface thread sets it before
// the loop starts and clears it when the loop has ended; the stop thread may end it at any moment, also
// while the dialog is being destroyed: it holds only the loop's handle, which stays safe to end after the
// dialog is gone, and never the dialog itself.
class CRunningDialog {
public:
    void set(platform::ModalLoop::Handle loop);
    void clear();

    // Ends the running loop with `result`; nothing when none runs or it has ended.
    void end(int result);

private:
    std::mutex m_lock;
    platform::ModalLoop::Handle m_loop;
};

} // namespace host
