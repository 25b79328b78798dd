/*
 * Finds program paths: this process's own through /proc/self/exe, and a command's through a PATH
 * search, with "/usr/bin:/bin" when PATH is unset.
 */
#include "monitor/service/programs/ProgramPath.h"

#include <cstdlib>
#include <unistd.h>

namespace monitor {

std::string ownProgramPath()
{
    // readlink neither null-terminates nor reports truncation, so a result that fills the buffer
    // may be cut. The buffer doubles (256, 512, ...) until the length is shorter than it.
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0)
            return {};
        if (static_cast<size_t>(length) < path.size()) {
            path.resize(static_cast<size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string programPath(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // `<=` also visits the empty piece after a trailing colon. An empty piece means the current
    // folder: "/bin:" tries "/bin/name", then "./name".
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

} // namespace monitor
