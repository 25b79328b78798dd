/*
 * Builds one second of 8 kHz test audio sample by sample, with a gliding pitch, eight harmonics, a
 * loudness envelope and a little noise, and slices it into 160-sample frames.
 */
#include "BenchSignals.h"

#include <cmath>
#include <numbers>

namespace bench {

std::vector<Frame> VoiceLikeFrames()
{
    std::vector<Frame> frames(kFrames);
    std::uint32_t noise = 12345;
    double phase = 0.0;
    for (int n = 0; n < kFrames * kFrameSamples; ++n) {
        const double t = n / 8000.0;
        // The pitch swings between 100 and 180 Hz three times a second; summing it into the phase
        // keeps the wave continuous while the frequency moves.
        const double pitch = 140.0 + 40.0 * std::sin(2 * std::numbers::pi * 3.0 * t);
        phase += 2 * std::numbers::pi * pitch / 8000.0;
        const double envelope = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * 4.0 * t);
        double x = 0.0;
        for (int h = 1; h <= 8; ++h)
            x += std::sin(h * phase) / h;
        // A linear congruential step from a fixed seed, so every call returns the same samples.
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 600.0;
        // Peak stays in range: 9000 × 1.0 × (1 + 1/2 + … + 1/8 ≈ 2.72) ≈ 24 500, plus at most 300
        // of hiss, is below 32 767.
        frames[static_cast<std::size_t>(n / kFrameSamples)][static_cast<std::size_t>(n % kFrameSamples)] =
            static_cast<std::int16_t>(std::lround(9000.0 * envelope * x + hiss));
    }
    return frames;
}

} // namespace bench
