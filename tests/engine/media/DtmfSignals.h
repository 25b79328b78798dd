#pragma once

// Generated signals for the in-band DTMF tests: tone pairs of chosen levels, silence and mixes,
// as 8 kHz 16-bit samples.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace mediatest {

constexpr double kDtmfRowHz[4] = {697, 770, 852, 941};
constexpr double kDtmfColumnHz[4] = {1209, 1336, 1477, 1633};

// The row and column of an event number (0-9, 10 "*", 11 "#", 12-15 "A"-"D") on the keypad.
inline void DtmfPosition(int event, int* row, int* column)
{
    static const int kPositions[16][2] = {{3, 1}, {0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0},
                                          {2, 1}, {2, 2}, {3, 0}, {3, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}};
    *row = kPositions[event][0];
    *column = kPositions[event][1];
}

// Sine components added up, each {frequency, amplitude}, with a phase offset per component so
// that the tones do not all start at zero together.
struct ToneComponent {
    double hz;
    double amplitude;
};

inline std::vector<double> Mix(const std::vector<ToneComponent>& components, int samples, double phase = 0.3)
{
    std::vector<double> out(static_cast<std::size_t>(samples), 0.0);
    for (std::size_t c = 0; c < components.size(); ++c)
        for (int i = 0; i < samples; ++i)
            out[static_cast<std::size_t>(i)] +=
                components[c].amplitude *
                std::sin(2.0 * M_PI * components[c].hz * i / 8000.0 + phase * static_cast<double>(c + 1));
    return out;
}

inline std::vector<std::int16_t> ToPcm(const std::vector<double>& signal)
{
    std::vector<std::int16_t> pcm(signal.size());
    for (std::size_t i = 0; i < signal.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(std::lround(std::clamp(signal[i], -32768.0, 32767.0)));
    return pcm;
}

// A digit's two tones: `rowAmplitude` on the row frequency, `columnAmplitude` on the column one.
inline std::vector<std::int16_t> DtmfTone(int event, int samples, double rowAmplitude, double columnAmplitude,
                                          std::vector<ToneComponent> extra = {})
{
    int row = 0;
    int column = 0;
    DtmfPosition(event, &row, &column);
    extra.insert(extra.begin(), {{kDtmfRowHz[row], rowAmplitude}, {kDtmfColumnHz[column], columnAmplitude}});
    return ToPcm(Mix(extra, samples));
}

inline void Append(std::vector<std::int16_t>& to, const std::vector<std::int16_t>& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

inline std::vector<std::int16_t> Silence(int samples)
{
    return std::vector<std::int16_t>(static_cast<std::size_t>(samples), 0);
}

// Amplitude of a sine `db` decibels from full scale.
inline double AmplitudeDb(double db)
{
    return 32767.0 * std::pow(10.0, db / 20.0);
}

} // namespace mediatest
