/*
 * File helpers: a whole-file replacement that writes a temporary sibling, syncs it and renames it
 * over the target, and a whole-file read bounded by a size limit; both retry calls interrupted by
 * a signal.
 */
#include "channel/skype/SkypeFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace skype {

bool replaceFile(const std::string& path, std::string_view content, mode_t mode, std::string& error)
{
    std::string temp = path + ".XXXXXX";
    // mkstemp replaces the six X characters in place, so temp then names the created file, in the
    // same directory as path so the rename stays on one filesystem.
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    int failure = fchmod(fd, mode) == 0 ? 0 : errno;
    std::size_t done = 0;
    while (failure == 0 && done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes makes no progress, so it counts as EIO instead of looping for
        // ever.
        if (n <= 0)
            failure = n < 0 ? errno : EIO;
        else
            done += static_cast<std::size_t>(n);
    }
    if (failure == 0 && fsync(fd) != 0)
        failure = errno;
    // Once mkstemp succeeded the descriptor is closed on every path, and on any failure the
    // temporary is unlinked so no stray file stays beside the target.
    close(fd);
    if (failure == 0 && rename(temp.c_str(), path.c_str()) != 0)
        failure = errno;
    if (failure != 0) {
        unlink(temp.c_str());
        error = "cannot write " + path + ": " + std::strerror(failure);
        return false;
    }
    return true;
}

bool readFile(const std::string& path, std::string& content, std::size_t limit)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    content.clear();
    char chunk[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // The limit is checked before appending, so content never exceeds it: with limit 4096 and
        // a 4097-byte file the first read of 4096 is kept and the second read of 1 byte fails;
        // content keeps the partial data on false.
        if (n < 0 || content.size() + static_cast<std::size_t>(n > 0 ? n : 0) > limit) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        content.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    return ok;
}

} // namespace skype
