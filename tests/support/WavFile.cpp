/*
 * Reads and writes RIFF WAVE files of mono 16-bit PCM, makes sine samples at a given RMS level,
 * and brings 16 kHz audio down to 8 kHz. ReadWav walks the chunk list. A "fmt " chunk sets the
 * rate and whether the format fits, and the first "data" chunk is decoded only if such a format
 * was seen before it. WriteWav always writes the 44-byte header of that one format followed by the
 * samples.
 */
#include "WavFile.h"

#include "TempFolder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace testsupport {

namespace {

// Builds the value from the highest byte down: bytes 0x40 0x1F with size 2 give 0x1F40, which is
// 8000. The caller must make sure `at + size` lies within `bytes`.
std::uint32_t littleEndian(const std::string& bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

void appendLittleEndian(std::string& out, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

} // namespace

WavAudio ReadWav(const std::string& path)
{
    const std::string bytes = vt_test::readFileIfAny(path);
    WavAudio out;
    // The RIFF size field at offset 4 is not read.
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return out;
    int rate = 0;
    bool pcm16Mono = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        std::size_t size = littleEndian(bytes, at + 4, 4);
        const std::size_t body = at + 8;
        // Fields of the fmt body: format tag at 0 (1 is PCM), channels at 2, rate at 4, bits per
        // sample at 14.
        if (id == "fmt " && size >= 16 && body + 16 <= bytes.size()) {
            rate = static_cast<int>(littleEndian(bytes, body + 4, 4));
            pcm16Mono = littleEndian(bytes, body, 2) == 1 && littleEndian(bytes, body + 2, 2) == 1
                && littleEndian(bytes, body + 14, 2) == 16;
        } else if (id == "data") {
            // A data chunk before any fitting fmt chunk gives the empty result.
            if (!pcm16Mono)
                return out;
            // A size of 0, or one past the end of the file, counts as running to the end of the
            // file. A trailing odd byte is left out by the halving below.
            if (size == 0 || size > bytes.size() - body)
                size = bytes.size() - body;
            out.rate = rate;
            out.samples.resize(size / 2);
            for (std::size_t i = 0; i < out.samples.size(); ++i)
                out.samples[i] = static_cast<std::int16_t>(littleEndian(bytes, body + 2 * i, 2));
            return out;
        }
        // Chunk bodies are padded to an even length: size 9 puts the next chunk 10 bytes past the
        // body start.
        at = body + size + (size & 1);
    }
    return out;
}

bool WriteWav(const std::string& path, const WavAudio& audio)
{
    const auto dataSize = static_cast<std::uint32_t>(audio.samples.size() * 2);
    const auto rate = static_cast<std::uint32_t>(audio.rate);
    std::string out = "RIFF";
    // The RIFF size is the file length minus 8: the 44-byte header less 8, plus the data.
    appendLittleEndian(out, 36 + dataSize, 4);
    out += "WAVEfmt ";
    appendLittleEndian(out, 16, 4);
    appendLittleEndian(out, 1, 2); // PCM
    appendLittleEndian(out, 1, 2); // mono
    appendLittleEndian(out, rate, 4);
    appendLittleEndian(out, rate * 2, 4);
    appendLittleEndian(out, 2, 2);
    appendLittleEndian(out, 16, 2);
    out += "data";
    appendLittleEndian(out, dataSize, 4);
    for (std::int16_t s : audio.samples)
        appendLittleEndian(out, static_cast<std::uint16_t>(s), 2);
    // Success is judged by reading the file back and comparing its length.
    vt_test::writeFileBytes(path, out);
    return vt_test::readFileIfAny(path).size() == out.size();
}

std::vector<std::int16_t> SineSamples(double hz, double dbfs, double seconds, int rate)
{
    // A sine's RMS is its amplitude over √2, hence the factor √2. At -20 dBFS the amplitude is
    // 32768·1.414·0.1, about 4634. At -3 dBFS it is about 32800 and is clamped to 32767.
    const double amplitude = 32768.0 * std::sqrt(2.0) * std::pow(10.0, dbfs / 20.0);
    std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double v = amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
        out[i] = static_cast<std::int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
    return out;
}

std::vector<std::int16_t> SamplesAt8k(const WavAudio& audio)
{
    if (audio.rate == 8000)
        return audio.samples;
    std::vector<std::int16_t> out;
    // Any rate other than 8000 is halved by keeping the even-indexed samples, with no filtering.
    // Five samples give three, and the returned vector carries no rate.
    for (std::size_t i = 0; i < audio.samples.size(); i += 2)
        out.push_back(audio.samples[i]);
    return out;
}

} // namespace testsupport
