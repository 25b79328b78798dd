#pragma once

// What tests of calls expect of recorded audio: a tone at its frequency and level.

#include "ThreadSanitizerBuild.h"
#include "ToneAnalysis.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace mediatest {

// One second of a recording, starting a little after the other side's audio first shows.
inline std::vector<std::int16_t> AudibleSecond(const std::vector<std::int16_t>& recorded)
{
    std::size_t first = 0;
    while (first < recorded.size() && std::abs(recorded[first]) < 1000)
        ++first;
    return Excerpt(recorded, static_cast<double>(first) / 8000.0 + 0.2, 1.0);
}

// `samples` hold a tone of `hz` at about `dbfs`, and not the tone of `otherHz`. The pitch is that of the sound
// alone: a silent stretch (a sender the computer held longer than the receiver's concealment, or sound that
// starts late in the excerpt) is a gap for the callers' dropout checks to judge, not a lower pitch; counted
// as one, 20 ms of it in a second reads 2 % low. In the ThreadSanitizer build only that the tone arrived:
// gaps in late audio lower the level.
inline void ExpectTone(const std::vector<std::int16_t>& samples, double hz, double otherHz, double dbfs)
{
    ASSERT_GE(samples.size(), 7000u) << "too little audio recorded";
    EXPECT_GT(GoertzelPower(samples, hz), 1000.0 * GoertzelPower(samples, otherHz));
    if (!testsupport::kThreadSanitizerBuild) {
        EXPECT_NEAR(SoundingToneHz(samples), hz, hz * 0.02);
        EXPECT_NEAR(RmsDbfs(samples), dbfs, 1.5); // G.711 keeps the level
    }
}

} // namespace mediatest
