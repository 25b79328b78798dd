#pragma once

namespace monitor {

// The words of the monitor program's command line that choose its form: "service" runs the gateway service,
// "close" ends a running window, neither opens the window. "service" wins when both are given.
struct MonitorWords {
    bool service = false;
    bool close = false;
};

// Every argument is split further at blanks (a starter may pass the words as one text); each word counts
// wherever it stands and in any case, and other words are ignored.
MonitorWords scanMonitorWords(int argc, const char* const* argv);

} // namespace monitor
