/*
 * Formats kernel random bytes as hex, high nibble first: the byte 0xa7 becomes "a7".
 */
#include "engine/sip/RandomHex.h"

#include "platform/RandomBytes.h"

#include <vector>

std::string RandomHex(std::size_t bytes)
{
    std::vector<unsigned char> random(bytes);
    // On failure the string still has the expected length of bytes * 2.
    if (!platform::RandomBytes(random.data(), random.size()))
        return std::string(bytes * 2, '0');
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char b : random) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}
