#pragma once

#include "common/SyncStop.h"
#include "host/RunningDialog.h"
#include "host/StopThread.h"
#include "platform/CloseSignals.h"
#include "platform/MarkerWindow.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// The channel host program: one process per channel, without a visible window. It owns what does not
// belong to the core library (the log file's creation, the two stop events, the single-instance marker,
// the hidden dialog and the stop thread) and drives the channel through the gwcore entry points.
class CTolvaneApp {
public:
    // Creates the log file and opens the stop events. Construct it on the main thread before any other
    // thread starts: it takes SIGTERM and SIGINT over as the dialog's close request.
    CTolvaneApp();
    ~CTolvaneApp();
    CTolvaneApp(const CTolvaneApp&) = delete;
    CTolvaneApp& operator=(const CTolvaneApp&) = delete;

    // The program's whole run on the command line text after the program name; returns the exit code.
    // Without "run" or "cfg", or while another instance of the same account runs, it returns at once.
    // Every thread it starts has ended when it returns.
    int run(std::string_view commandLine);

    const std::string& dataPath() const { return m_dataPath; }

    // For the dialog, on the user-interface thread.
    void dialogInitialised(std::int64_t dialogWindow);
    void startStopThread();

private:
    // True when this is the only instance of the account; it then holds the marker.
    bool findOrCreateMarker();

    platform::CloseSignals m_closeSignals; // first, before any thread exists
    SyncStopHandle m_allChannelsEvent;
    SyncStopHandle m_channelEvent;
    std::string m_dataPath;
    CRunningDialog m_runningDialog;
    platform::MarkerWindow m_marker;
    std::int64_t m_otherInstanceWindow = 0; // what a running instance answered
    CStopThread m_stopThread;               // last: it uses the events and the running dialog
};

} // namespace host
