#pragma once

#include "channel/audio/SkypeAudioFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Turns the client's 16 kHz byte stream into 8 kHz frames of 20 ms. TCP hands over the bytes in pieces of
// any size: only a complete 10 ms block is averaged, so a short read never mixes stale bytes in and an odd
// byte count never shifts the samples after it. The halves of a frame alternate; a frame is complete after
// its second half.
class CCaptureStreamDecoder {
public:
    // Calls onFrame(const std::int16_t* frame) with each completed frame of kEngineFrameSamples samples.
    template <class OnFrame>
    void feed(const std::uint8_t* data, std::size_t size, OnFrame&& onFrame)
    {
        while (size > 0) {
            const std::size_t room = static_cast<std::size_t>(skypeaudio::kSkypeBlockBytes - m_filled);
            const std::size_t take = size < room ? size : room;
            std::memcpy(m_block + m_filled, data, take);
            m_filled += static_cast<int>(take);
            data += take;
            size -= take;
            if (m_filled == skypeaudio::kSkypeBlockBytes && completeBlock()) {
                onFrame(static_cast<const std::int16_t*>(m_frame));
            }
        }
    }

private:
    // Averages the full block into its half of the frame; true when that was the second half.
    bool completeBlock();

    std::uint8_t m_block[skypeaudio::kSkypeBlockBytes] = {};
    int m_filled = 0;
    std::int16_t m_frame[skypeaudio::kEngineFrameSamples] = {};
    int m_half = 0;
};
