#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Mono 16-bit PCM WAV files, as the SIP phone peers play and record them.
struct WavAudio {
    int rate = 0;
    std::vector<std::int16_t> samples;
};

// Reads a mono 16-bit PCM WAV. A data chunk whose size was never filled in (the writer was stopped)
// counts as running to the end of the file. Empty `samples` and rate 0 when it is not such a file.
WavAudio ReadWav(const std::string& path);

bool WriteWav(const std::string& path, const WavAudio& audio);

// A sine of `hz` whose RMS level is `dbfs` (relative to full scale, so -3 dBFS is a full-scale sine).
std::vector<std::int16_t> SineSamples(double hz, double dbfs, double seconds, int rate = 8000);

// The audio at 8 kHz: every other sample of a 16 kHz recording (the Skype stand-in's, of what the channel
// made of 8 kHz audio), an 8 kHz one as it is.
std::vector<std::int16_t> SamplesAt8k(const WavAudio& audio);

} // namespace testsupport
