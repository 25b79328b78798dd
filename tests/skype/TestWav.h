#pragma once

#include <cstdint>
#include <string>
#include <vector>

// WAV files built and taken apart byte by byte in the tests, independently of the code under test.
inline std::string wavBytes(int format, int channels, int rate, int bits, const std::vector<std::int16_t>& samples)
{
    auto le = [](std::string& out, unsigned value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    std::string data;
    for (auto s : samples)
        le(data, static_cast<std::uint16_t>(s), 2);
    std::string out = "RIFF";
    le(out, static_cast<unsigned>(36 + data.size()), 4);
    out += "WAVEfmt ";
    le(out, 16, 4);
    le(out, static_cast<unsigned>(format), 2);
    le(out, static_cast<unsigned>(channels), 2);
    le(out, static_cast<unsigned>(rate), 4);
    le(out, static_cast<unsigned>(rate * channels * bits / 8), 4);
    le(out, static_cast<unsigned>(channels * bits / 8), 2);
    le(out, static_cast<unsigned>(bits), 2);
    out += "data";
    le(out, static_cast<unsigned>(data.size()), 4);
    return out + data;
}

// Little-endian 16-bit samples from raw bytes (an odd last byte is dropped).
inline std::vector<std::int16_t> samplesOf(const std::string& bytes)
{
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                               (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return samples;
}
