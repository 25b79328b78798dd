#pragma once

namespace monitor {

// What the program does in place of a beep when the all-channels stop event cannot be had: one line on
// `fd` (stderr), led by the terminal's bell when `fd` is a terminal. `code` is the errno of the failure.
void noticeMissingStopEvent(int fd, int code);

} // namespace monitor
