#pragma once

// Measures of received audio: Goertzel power and amplitude at one frequency, RMS level (also in dBFS), zero
// crossings and the pitch of what sounds.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace mediatest {

// Power of `hz` in the samples, normalised by the sample count: a sine of amplitude A gives A*A/4.
inline double GoertzelPower(std::span<const std::int16_t> samples, double hz, double rate = 8000.0)
{
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
    double s1 = 0;
    double s2 = 0;
    for (std::int16_t x : samples) {
        const double s0 = coefficient * s1 - s2 + x;
        s2 = s1;
        s1 = s0;
    }
    const double n = static_cast<double>(samples.size());
    return samples.empty() ? 0.0 : (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (n * n);
}

// Amplitude of the component at `hz`; exact for a whole number of cycles in `samples`.
inline double ToneAmplitude(std::span<const std::int16_t> samples, double hz, double rate = 8000.0)
{
    return 2.0 * std::sqrt(std::max(GoertzelPower(samples, hz, rate), 0.0));
}

inline double Rms(std::span<const std::int16_t> samples)
{
    double sum = 0;
    for (std::int16_t x : samples)
        sum += static_cast<double>(x) * x;
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Decibels of an amplitude ratio.
inline double Decibels(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// An RMS level relative to a full-scale square wave (a full-scale sine is about -3 dBFS); silence is -inf.
inline double Dbfs(double rms)
{
    return Decibels(rms / 32768.0);
}

inline double RmsDbfs(std::span<const std::int16_t> samples)
{
    return Dbfs(Rms(samples));
}

// Frequency estimated from sign changes: two per period.
inline double ZeroCrossingHz(std::span<const std::int16_t> samples, double rate = 8000.0)
{
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        if ((samples[i - 1] < 0) != (samples[i] < 0))
            ++crossings;
    return samples.empty() ? 0.0 : crossings * rate / (2.0 * static_cast<double>(samples.size()));
}

// Frequency of the sound in the samples, from the spacing of its sign changes (placed between samples by linear
// interpolation), two per period. Spacings far from the typical one are left out: a silent stretch, or where the
// sound starts or stops, is no part of the tone's period, so a gap or a late start does not lower the pitch as it
// lowers ZeroCrossingHz. A tone played at a wrong rate still reads wrong. 0 with fewer than two spacings.
inline double SoundingToneHz(std::span<const std::int16_t> samples, double rate = 8000.0)
{
    std::vector<double> spacings;
    double previous = -1;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const double a = samples[i - 1];
        const double b = samples[i];
        if ((a < 0) == (b < 0))
            continue;
        const double at = static_cast<double>(i - 1) + a / (a - b);
        if (previous >= 0)
            spacings.push_back(at - previous);
        previous = at;
    }
    if (spacings.size() < 2)
        return 0.0;
    std::vector<double> sorted = spacings;
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    const double typical = *middle;
    double sum = 0;
    int kept = 0;
    for (double spacing : spacings) {
        if (std::abs(spacing - typical) <= typical / 4) {
            sum += spacing;
            ++kept;
        }
    }
    return rate * kept / (2.0 * sum);
}

// Part of the samples, clamped to what there is: from `from` seconds on, at most `seconds` long.
inline std::vector<std::int16_t> Excerpt(const std::vector<std::int16_t>& samples, double from, double seconds,
    double rate = 8000.0)
{
    const auto clamp = [&](double at) {
        const auto i = static_cast<std::size_t>(std::max(0.0, at * rate));
        return std::min(i, samples.size());
    };
    return {samples.begin() + static_cast<std::ptrdiff_t>(clamp(from)),
        samples.begin() + static_cast<std::ptrdiff_t>(clamp(from + seconds))};
}

} // namespace mediatest
