#include "monitor/service/app/StopEventNotice.h"

#include "common/ErrorLog.h"

#include <unistd.h>

#include <string>

namespace monitor {

void noticeMissingStopEvent(int fd, int code)
{
    std::string line = isatty(fd) ? "\a" : "";
    line += "VelmarTolvaneMon: Cannot create stop channels synchronization: " + getSystemErrorText(code) + "\n";
    // One write, so that the line is not torn by another writer; a failed write has no one to tell.
    [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
}

} // namespace monitor
