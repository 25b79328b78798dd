#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace skype {

// Reads a mono 16-bit PCM WAV file of 8 or 16 kHz as 16 kHz samples (8 kHz is doubled by linear
// interpolation); false with a reason for anything else.
bool readWav16k(const std::string& path, std::vector<std::int16_t>& samples, std::string& error);

// Writes 16 kHz mono 16-bit PCM samples as a WAV file, replacing it atomically; false with a reason.
bool writeWav16k(const std::string& path, const std::vector<std::int16_t>& samples, std::string& error);

// The same into an open file, from its start (what was there before is cut off); false with a reason.
bool writeWav16kToFile(int fd, const std::vector<std::int16_t>& samples, std::string& error);

// 8 kHz samples to 16 kHz: each input sample, then the mean of it and the next (the last is repeated).
std::vector<std::int16_t> upsample8kTo16k(const std::vector<std::int16_t>& samples);

} // namespace skype
