/*
 * Reads and writes the mono 16-bit PCM WAV files a call plays or records, always handing samples
 * out at 16 kHz. readWav16k loads the whole file into memory, walks its RIFF chunks until it
 * reaches a "data" chunk that follows a valid "fmt " chunk, and doubles 8 kHz audio with
 * upsample8kTo16k. wavBytes builds a fixed 44-byte header followed by the samples. writeWav16k
 * replaces a file by path with those bytes atomically, and writeWav16kToFile writes them over a
 * descriptor that is already open.
 */
#include "skype/WavFile.h"

#include "platform/AtomicFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace skype {
namespace {

// The file is read whole into memory, so anything larger is refused before the buffer is
// allocated.
constexpr std::size_t kMaxWavBytes = 256u * 1024 * 1024;

std::uint32_t le32(const unsigned char* p)
{
    // p[3] is widened before the shift by 24, so a top byte of 0x80 or more cannot overflow the
    // promoted int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

void put32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

void put16(std::string& out, std::uint16_t v)
{
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}

} // namespace

std::vector<std::int16_t> upsample8kTo16k(const std::vector<std::int16_t>& samples)
{
    std::vector<std::int16_t> out;
    out.reserve(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        out.push_back(samples[i]);
        // The last sample pairs with itself: {0, 100} becomes {0, 50, 100, 100}.
        const int next = i + 1 < samples.size() ? samples[i + 1] : samples[i];
        // The sum is taken in int, so two large samples cannot overflow: 30000 + 30000 = 60000,
        // halved to 30000.
        out.push_back(static_cast<std::int16_t>((samples[i] + next) / 2));
    }
    return out;
}

bool readWav16k(const std::string& path, std::vector<std::int16_t>& samples, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    file.seekg(0, std::ios::end);
    // A failed tellg gives -1, which the cast turns into a size above the cap, so it is refused as
    // too large.
    const auto size = static_cast<std::size_t>(file.tellg());
    if (size > kMaxWavBytes) {
        error = path + " is too large";
        return false;
    }
    file.seekg(0);
    std::vector<unsigned char> bytes(size);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        error = "cannot read " + path;
        return false;
    }
    if (size < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        error = path + " is not a WAV file";
        return false;
    }
    bool haveFormat = false;
    std::uint32_t rate = 0;
    // Each chunk starts with an 8-byte header: a four-byte id, then a little-endian body length.
    for (std::size_t pos = 12; pos + 8 <= size;) {
        const unsigned char* chunk = bytes.data() + pos;
        const std::uint32_t length = le32(chunk + 4);
        const std::size_t body = pos + 8;
        // Comparing against size - body rather than body + length keeps a huge declared length
        // from wrapping around.
        if (length > size - body) {
            error = path + " has a truncated chunk";
            return false;
        }
        // A "fmt " chunk shorter than 16 bytes is skipped. In the body, the format is at offset 0,
        // channels at 2, the rate at 4 and the bits at 14.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && length >= 16) {
            const std::uint16_t format = le16(chunk + 8);
            const std::uint16_t channels = le16(chunk + 10);
            rate = le32(chunk + 12);
            const std::uint16_t bits = le16(chunk + 22);
            if (format != 1 || channels != 1 || bits != 16 || (rate != 8000 && rate != 16000)) {
                error = path + ": only mono 16-bit PCM at 8 or 16 kHz is played";
                return false;
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                error = path + " has no format before its data";
                return false;
            }
            // An odd data length drops its last byte.
            std::vector<std::int16_t> pcm(length / 2);
            for (std::size_t i = 0; i < pcm.size(); ++i)
                pcm[i] = static_cast<std::int16_t>(le16(bytes.data() + body + 2 * i));
            samples = rate == 8000 ? upsample8kTo16k(pcm) : std::move(pcm);
            return true;
        }
        // Chunk bodies are padded to an even length: a 5-byte chunk at 12 puts the next one at 12
        // + 8 + 5 + 1 = 26.
        pos = body + length + (length & 1);
    }
    error = path + " has no audio data";
    return false;
}

namespace {

std::string wavBytes(const std::vector<std::int16_t>& samples)
{
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::string out;
    out.reserve(44 + dataBytes);
    out += "RIFF";
    // The RIFF size counts everything after its own 8 bytes: the 36 header bytes that follow it,
    // plus the data.
    put32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);     // PCM
    put16(out, 1);     // mono
    put32(out, 16000); // samples per second
    put32(out, 32000); // bytes per second
    put16(out, 2);     // bytes per frame
    put16(out, 16);    // bits per sample
    out += "data";
    put32(out, dataBytes);
    for (std::int16_t sample : samples)
        put16(out, static_cast<std::uint16_t>(sample));
    return out;
}

} // namespace

bool writeWav16k(const std::string& path, const std::vector<std::int16_t>& samples, std::string& error)
{
    return platform::replaceFileAtomically(path, wavBytes(samples), 0644, &error);
}

bool writeWav16kToFile(int fd, const std::vector<std::int16_t>& samples, std::string& error)
{
    const std::string bytes = wavBytes(samples);
    // Truncating first means a shorter recording leaves none of the earlier bytes behind. The seek
    // puts the write back at offset 0.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        error = std::string("cannot rewrite the recording: ") + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as a failure, so the loop cannot spin without making
        // progress.
        if (written <= 0) {
            error = std::string("cannot write the recording: ") + std::strerror(errno);
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace skype
