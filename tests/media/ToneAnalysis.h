#pragma once

// Measures of received audio: Goertzel power at one frequency, RMS level and zero crossings.

#include <cmath>
#include <cstdint>
#include <vector>

namespace mediatest {

// Power of `hz` in the samples (8 kHz), normalised by the sample count.
inline double GoertzelPower(const std::vector<std::int16_t>& samples, double hz)
{
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * hz / 8000.0);
    double s1 = 0;
    double s2 = 0;
    for (std::int16_t x : samples) {
        const double s0 = coefficient * s1 - s2 + x;
        s2 = s1;
        s1 = s0;
    }
    const double n = static_cast<double>(samples.size());
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (n * n);
}

inline double Rms(const std::vector<std::int16_t>& samples)
{
    double sum = 0;
    for (std::int16_t x : samples)
        sum += static_cast<double>(x) * x;
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Frequency estimated from sign changes: two per period.
inline double ZeroCrossingHz(const std::vector<std::int16_t>& samples)
{
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        if ((samples[i - 1] < 0) != (samples[i] < 0))
            ++crossings;
    return samples.empty() ? 0.0 : crossings * 8000.0 / (2.0 * static_cast<double>(samples.size()));
}

} // namespace mediatest
