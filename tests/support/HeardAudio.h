#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// What one side of a call heard, measured from its recording: the tone, its level, gaps in it, and the
// DTMF digits in it (found by spandsp's receiver, independent of the gateway's own detector and
// generator).
struct HeardAudio {
    double seconds = 0;      // the recording's length
    double frequencyHz = 0;  // the strongest frequency between 100 and 3800 Hz
    double levelDbfs = -120; // RMS level of the sound, relative to full scale
    int dropouts = 0;        // 20 ms stretches of silence between the first and the last sound
    std::string silences;    // where those stretches lie: "3.42+0.06 s" per run of them, up to a few runs
    std::vector<int> silentWindows; // each of those stretches, as its index (its start over 20 ms)
    int firstSoundWindow = -1;      // the index of the first 20 ms with sound
    std::string digits;      // DTMF digits, in order, heard over the strongest tone
};

// `samples` at `rate` (8000 or 16000) samples per second.
HeardAudio analyseHeard(const std::vector<std::int16_t>& samples, int rate);

// "1000 Hz at -12.3 dBFS, 0 dropouts, digits 5" and the like.
std::string describe(const HeardAudio& heard);

} // namespace testsupport
