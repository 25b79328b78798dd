/*
 * RandomBytes loops over getrandom until the whole length is filled, since one call may return
 * fewer bytes; RandomU32 asks it for four bytes and mixes the steady clock only when it fails.
 */
#include "platform/RandomBytes.h"

#include <cerrno>
#include <chrono>
#include <sys/random.h>

namespace platform {

bool RandomBytes(void* buffer, std::size_t length)
{
    auto* out = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        const ssize_t got = getrandom(out, length, 0);
        if (got < 0) {
            // An interrupted call is retried; any other error gives up, with part of the buffer
            // possibly already written.
            if (errno == EINTR)
                continue;
            return false;
        }
        out += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

std::uint32_t RandomU32()
{
    std::uint32_t value = 0;
    if (RandomBytes(&value, sizeof value))
        return value;
    // splitmix-style scramble of the clock: still varies per call, never a fixed sequence.
    auto x = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return static_cast<std::uint32_t>(x ^ (x >> 31));
}

} // namespace platform
