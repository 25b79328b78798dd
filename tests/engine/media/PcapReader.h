/*
 * PcapWord reads a 32-bit header field in the file's byte order, and ReadPcapUdpPayloads walks the
 * global header and then each record, keeping only IPv4 UDP frames. A frame that is too short or
 * not IPv4 UDP is skipped. A record whose captured length runs past the end of the file stops the
 * walk.
 */
#pragma once

// Reads the UDP payloads of a classic pcap capture (Ethernet, IPv4, UDP), in capture order.

#include "support/TempFolder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mediatest {

inline std::uint32_t PcapWord(const std::vector<std::uint8_t>& d, std::size_t at, bool swapped)
{
    // Assembled little-endian, so bytes D4 C3 B2 A1 give 0xA1B2C3D4 and need no swap; the caller
    // must ensure at + 3 is in range.
    const std::uint32_t le = d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
    return swapped ? __builtin_bswap32(le) : le;
}

// Empty when the file cannot be read or is not a pcap of Ethernet frames.
inline std::vector<std::vector<std::uint8_t>> ReadPcapUdpPayloads(const std::string& path)
{
    const std::string bytes = vt_test::readFileIfAny(path);
    const std::vector<std::uint8_t> d(bytes.begin(), bytes.end());
    std::vector<std::vector<std::uint8_t>> payloads;
    if (d.size() < 24)
        return payloads;
    const std::uint32_t magic = PcapWord(d, 0, false);
    const bool swapped = magic == 0xD4C3B2A1;
    if (magic != 0xA1B2C3D4 && !swapped)
        return payloads;
    if (PcapWord(d, 20, swapped) != 1) // link type Ethernet
        return payloads;
    std::size_t at = 24;
    while (at + 16 <= d.size()) {
        // Each record header is 16 bytes, with the captured length at offset 8.
        const std::size_t captured = PcapWord(d, at + 8, swapped);
        at += 16;
        if (at + captured > d.size())
            break;
        const std::uint8_t* frame = d.data() + at;
        at += captured;
        if (captured < 14 + 20 + 8 || frame[12] != 0x08 || frame[13] != 0x00)
            continue;
        const std::uint8_t* ip = frame + 14;
        // The low nibble counts 32-bit words, so 0x45 gives a 20-byte header.
        const std::size_t ipHeader = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
        if (ip[9] != 17 || 14 + ipHeader + 8 > captured)
            continue;
        const std::uint8_t* udp = ip + ipHeader;
        // The UDP length includes its own 8-byte header: 172 leaves 164 payload bytes, a 12-byte
        // RTP header plus 160 PCMU bytes.
        const std::size_t udpLength = (udp[4] << 8) | udp[5];
        if (udpLength < 8 || 14 + ipHeader + udpLength > captured)
            continue;
        payloads.emplace_back(udp + 8, udp + udpLength);
    }
    return payloads;
}

} // namespace mediatest
