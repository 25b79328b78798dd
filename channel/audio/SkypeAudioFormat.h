#pragma once

#include <cstdint>

// The audio stream between a bridge and the Skype client: raw PCM, signed 16-bit little-endian, mono,
// 16000 samples per second, no header or framing. The engine side is 8000 samples per second.
namespace skypeaudio {

constexpr int kEngineSamplesPerMs = 8;
constexpr int kEngineFrameSamples = 160; // 20 ms at 8 kHz, the engine's own frame
constexpr int kSkypeFrameSamples = 320;  // 20 ms at 16 kHz, one write to the client
constexpr int kSkypeFrameBytes = 2 * kSkypeFrameSamples;
constexpr int kSkypeBlockBytes = 320; // 10 ms at 16 kHz, the unit the capture side averages
constexpr int kBlockPairs = kSkypeBlockBytes / 4;

// The engine may ask for any whole number of 10 ms pieces (packet times of 10 to 60 ms and more).
constexpr bool isWholeTenMs(int ms)
{
    return ms > 0 && ms % 10 == 0;
}

inline std::int16_t decodeSample(const std::uint8_t* bytes)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)));
}

inline void encodeSample(std::int16_t sample, std::uint8_t* bytes)
{
    const auto value = static_cast<std::uint16_t>(sample);
    bytes[0] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

// 16 kHz to 8 kHz: each output sample is the mean of one pair of input samples, truncated toward zero.
// `bytes` holds 4 x `pairs` bytes of the stream.
void halveRate(const std::uint8_t* bytes, int pairs, std::int16_t* out);

// 8 kHz to 16 kHz: every input sample is followed by the mean of it and the next one, truncated toward zero.
// `following` is the sample after the last input; passing the last input itself repeats it at the end.
// `out` receives 2 x `count` samples.
void doubleRate(const std::int16_t* in, int count, std::int16_t following, std::int16_t* out);

} // namespace skypeaudio
