/*
 * Returns this process's program path from /proc/self/exe, growing the buffer until the whole link
 * fits.
 */
#include "monitor/service/ProgramPath.h"

#include <unistd.h>

namespace monitor {

std::string ownProgramPath()
{
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0)
            return {};
        // A result that fills the buffer may be a cut-off link, so only a shorter result is taken
        // as final.
        if (static_cast<size_t>(length) < path.size()) {
            path.resize(static_cast<size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

} // namespace monitor
