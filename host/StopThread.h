#pragma once

#include "platform/EventWait.h"
#include "platform/NamedEvent.h"
#include "platform/OwnedThread.h"

#include <functional>

namespace host {

// The thread that waits for the stop events and then ends the running channel: the all-channels event
// stops every channel and stays set for the others; the channel's own event stops this one and is reset
// here. Its owner wakes it through a private flag and joins it when the program ends for another reason.
class CStopThread {
public:
    using StopHandler = std::function<void()>;

    CStopThread() = default;
    ~CStopThread();
    CStopThread(const CStopThread&) = delete;
    CStopThread& operator=(const CStopThread&) = delete;

    // Starts waiting for either event; `onStop` runs on the thread when one is set or the wait fails.
    // Without the all-channels event no thread starts (an error is logged) and false is returned. The
    // events must outlive the thread.
    bool start(platform::NamedEvent* allChannels, platform::NamedEvent* channel, StopHandler onStop);

    // Wakes the thread and joins it; nothing when none runs. Not from the thread itself.
    void stop();

    bool started() const { return m_thread.running(); }

private:
    void run(platform::NamedEvent* allChannels, platform::NamedEvent* channel, const StopHandler& onStop);

    platform::WakeFlag m_wake;
    platform::OwnedThread m_thread{"vt-stop"};
};

} // namespace host
