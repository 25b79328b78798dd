#pragma once

// Plain RTP packets for the SRTP tests and a way to run a transformer over a copy of one.

#include "engine/media/SRTPTransformer.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace srtptest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Payload(std::size_t length, std::uint8_t seed)
{
    Bytes payload(length);
    for (std::size_t i = 0; i < length; ++i)
        payload[i] = static_cast<std::uint8_t>(seed + i * 7);
    return payload;
}

// A version 2 packet with a 12-byte header, payload type 0.
inline Bytes RtpPacket(std::uint16_t sequence, std::uint32_t timestamp, std::uint32_t ssrc, const Bytes& payload,
                       bool marker = false)
{
    Bytes d = {0x80, static_cast<std::uint8_t>(marker ? 0x80 : 0), static_cast<std::uint8_t>(sequence >> 8),
               static_cast<std::uint8_t>(sequence)};
    for (std::uint32_t word : {timestamp, ssrc})
        for (int i = 0; i < 4; ++i)
            d.push_back(static_cast<std::uint8_t>(word >> (24 - 8 * i)));
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

// Runs the transformer over a copy in a buffer with room for the tag; nothing when it refuses.
inline std::optional<Bytes> Transform(ISRTPTransformer& transformer, const Bytes& packet)
{
    Bytes buffer(packet.size() + 64, 0xEE);
    std::copy(packet.begin(), packet.end(), buffer.begin());
    int length = static_cast<int>(packet.size());
    if (!transformer.Transform(buffer.data(), &length))
        return std::nullopt;
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

inline std::size_t TagLength(int suite)
{
    return suite == srtp_suite::kAesCm128HmacSha1_80 ? 10 : 4;
}

} // namespace srtptest
