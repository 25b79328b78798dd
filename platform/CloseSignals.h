#pragma once

#include "platform/Export.h"
#include "platform/ModalLoop.h"

#include <functional>
#include <memory>

namespace platform {

// SIGTERM and SIGINT as the close request of the program's hidden dialog, the path a Windows close
// message takes. The constructor blocks both signals in the calling thread and reads them on a thread of
// its own, which posts the close request to the registered loop. Construct it on the main thread before
// any other thread starts (threads inherit the mask; one that does not block the signals would be killed
// by them), and only one at a time. A request that comes while no loop is registered is kept and
// delivered when one is. The destructor stops the thread, drops requests not yet read, and restores the
// calling thread's mask.
class VT_API CloseSignals {
public:
    CloseSignals();
    ~CloseSignals();
    CloseSignals(const CloseSignals&) = delete;
    CloseSignals& operator=(const CloseSignals&) = delete;

    // False when the signals could not be taken over (another instance is active, or the system refused).
    bool active() const;

    void setTarget(ModalLoop::Handle target);
    void clearTarget();

    // Runs `hook` on the reader thread at each close request, whether or not a loop is registered, and at
    // once when a request has come already: for what must give up before the loop can be reached, such as
    // waits of the start-up. It must be quick and must not touch this object.
    void setOnCloseRequest(std::function<void()> hook);

    // Signals received so far.
    int received() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
