/*
 * Reads and writes 16- and 32-bit unsigned fields most significant byte first at a pointer into a
 * packet buffer; the caller must make sure two or four bytes are there.
 */
#pragma once

#include <cstdint>

// Big-endian (network order) fields read and written in place in a packet buffer.
namespace net_bytes {

inline std::uint16_t Load16(const unsigned char* p)
{
    // Bytes 0x12 0x34 give 0x1234; the int-promoted result is cut back to 16 bits.
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t Load32(const unsigned char* p)
{
    // Each byte is widened to 32 bits before shifting, so p[0] shifted by 24 never overflows a
    // signed int.
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

inline void Store16(unsigned char* p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

inline void Store32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

} // namespace net_bytes
