/*
 * ParseRtp and BuildRtp convert between datagrams and ParsedRtp fields in network byte order.
 * PcmuPacket and EventPayload build the payloads sent by the receive tests, and EventDuration and
 * EventEnded read a telephone-event payload back from a parsed packet.
 */
#pragma once

// Reading and building RTP datagrams in the tests, independent of the engine's own helpers.

#include <cstdint>
#include <vector>

namespace mediatest {

// All fields are zero or empty when ParseRtp gets a datagram shorter than 12 bytes.
struct ParsedRtp {
    bool marker = false;
    int payloadType = 0;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    std::vector<std::uint8_t> payload;
};

// A plain 12-byte header is all the engine sends.
inline ParsedRtp ParseRtp(const std::vector<std::uint8_t>& d)
{
    ParsedRtp p;
    if (d.size() < 12)
        return p;
    // Byte 0 (version, padding, extension, CSRC count) is not read, so CSRCs or an extension would
    // stay in the payload.
    p.marker = (d[1] & 0x80) != 0;
    p.payloadType = d[1] & 0x7F;
    p.sequence = static_cast<std::uint16_t>((d[2] << 8) | d[3]);
    p.timestamp = (static_cast<std::uint32_t>(d[4]) << 24) | (d[5] << 16) | (d[6] << 8) | d[7];
    p.ssrc = (static_cast<std::uint32_t>(d[8]) << 24) | (d[9] << 16) | (d[10] << 8) | d[11];
    p.payload.assign(d.begin() + 12, d.end());
    return p;
}

inline std::vector<std::uint8_t> BuildRtp(int payloadType, std::uint16_t sequence, std::uint32_t timestamp,
                                          std::uint32_t ssrc, const std::vector<std::uint8_t>& payload,
                                          bool marker = false)
{
    std::vector<std::uint8_t> d(12 + payload.size());
    // 0x80 is version 2 with no padding, extension or CSRCs.
    d[0] = 0x80;
    d[1] = static_cast<std::uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F));
    d[2] = static_cast<std::uint8_t>(sequence >> 8);
    d[3] = static_cast<std::uint8_t>(sequence);
    for (int i = 0; i < 4; ++i) {
        // Big-endian: i = 0 shifts right by 24 and takes the top byte.
        d[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(timestamp >> (24 - 8 * i));
        d[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(ssrc >> (24 - 8 * i));
    }
    for (std::size_t i = 0; i < payload.size(); ++i)
        d[12 + i] = payload[i];
    return d;
}

// 20 ms of PCMU, every byte `fill`.
inline std::vector<std::uint8_t> PcmuPacket(std::uint16_t sequence, std::uint32_t timestamp, std::uint32_t ssrc,
                                            std::uint8_t fill = 0xFF)
{
    // 160 bytes is 8000 samples per second times 0.02 s, at one byte per sample.
    return BuildRtp(0, sequence, timestamp, ssrc, std::vector<std::uint8_t>(160, fill));
}

// An RFC 2833 event payload: event, end bit and volume 10, duration in samples.
inline std::vector<std::uint8_t> EventPayload(int event, bool end, unsigned durationSamples)
{
    // The end flag is 0x80 and volume 10 sits in the low bits of byte 1. The duration keeps only
    // its low 16 bits, so 800 becomes 0x03 0x20.
    return {static_cast<std::uint8_t>(event), static_cast<std::uint8_t>((end ? 0x80 : 0) | 0x0A),
            static_cast<std::uint8_t>(durationSamples >> 8), static_cast<std::uint8_t>(durationSamples)};
}

// The payload must have at least 4 bytes; neither reader checks this.
inline unsigned EventDuration(const ParsedRtp& p)
{
    return (p.payload[2] << 8) | p.payload[3];
}

inline bool EventEnded(const ParsedRtp& p)
{
    return (p.payload[1] & 0x80) != 0;
}

} // namespace mediatest
