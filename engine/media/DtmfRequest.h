#pragma once

#include <cstdint>

// One DTMF digit the call is asked to send, as queued for the send tick.
struct DtmfRequest {
    std::uint8_t started = 0;
    std::uint8_t event = 255;
    // Total duration in 8 kHz samples.
    std::uint16_t duration = 400;
    // Timestamps of the last event packet and of the event's start.
    std::uint32_t lastTimestamp = 0;
    std::uint32_t startTimestamp = 0;
    // dtmf::kMode* bits: 1 mixes a tone into the audio, 4 sends RFC 2833 event packets.
    std::uint32_t modes = 4;
};
