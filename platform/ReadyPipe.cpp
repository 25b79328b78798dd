#include "platform/ReadyPipe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace platform {

void signalStartedUp()
{
    static std::atomic<bool> signalled{false};
    if (signalled.exchange(true))
        return;
    const char* text = std::getenv(kReadyFdVariable);
    if (!text || !*text)
        return;
    int fd = -1;
    const char* end = text + std::strlen(text);
    const auto [last, error] = std::from_chars(text, end, fd);
    if (error != std::errc() || last != end || fd < 3)
        return;
    // Only a pipe: a number that names another descriptor of this program is left alone.
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode))
        return;
    const char byte = 1;
    while (write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    close(fd);
}

} // namespace platform
