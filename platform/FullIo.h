#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

// Whole transfers over a pipe or socket descriptor, resumed after interruptions and short counts. Only
// system calls: safe between fork and exec.
namespace platform {

inline bool writeFully(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t sent = write(fd, bytes, size);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// False when the descriptor ends or fails before `size` bytes came.
inline bool readFully(int fd, void* data, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(data);
    while (size > 0) {
        const ssize_t got = read(fd, bytes, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace platform
