#pragma once

// Test signals the benchmarks feed the coders and calls with.

#include <array>
#include <cstdint>
#include <vector>

namespace bench {

constexpr int kFrameSamples = 160; // 20 ms at 8 kHz
constexpr int kFrames = 50;        // one second
using Frame = std::array<std::int16_t, kFrameSamples>;

// One second of a voice-like signal at 8 kHz: a wandering pitch with harmonics, a syllable envelope
// and a little noise, so that every code path of the coders is taken.
std::vector<Frame> VoiceLikeFrames();

} // namespace bench
