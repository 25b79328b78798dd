#include "engine/media/InbandDtmfDetector.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kToneHz[8] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};
constexpr double kGuardHz[8] = {402, 444, 491, 543, 2098, 2319, 2563, 2833};
constexpr double kTwoPi = 6.283185308;
constexpr double kSampleRate = 8000.0;

constexpr int kBlockSamples = 92;
// Each of the two tones must reach this Goertzel power in a block.
constexpr double kMinTonePower = 400000.0;
// The weaker tone may be this far below the stronger: row stronger (normal twist) or column
// stronger (reverse twist).
constexpr double kRowTwist = 0.158;
constexpr double kColumnTwist = 0.251;
// Above this the purity level is 8 dB below the weaker tone, else 20 dB below it.
constexpr double kLoudTonePower = 1000000000.0;
constexpr double kLoudPurity = 0.158;
constexpr double kQuietPurity = 0.01;
// 20 ms: a digit ends once its tone is missing this long; a digit counts once its tone lasted
// past this after its first block.
constexpr std::uint32_t kGapSamples = 160;

constexpr std::uint8_t kDigitTable[4][4] = {
    {1, 2, 3, 12},
    {4, 5, 6, 13},
    {7, 8, 9, 14},
    {10, 0, 11, 15},
};

void ResetFilter(InbandDtmfDetector::Filter& filter, double hz)
{
    filter = {};
    filter.coefficient = 2.0 * std::cos(kTwoPi * hz / kSampleRate);
}

void FinishBlock(InbandDtmfDetector::Filter& filter)
{
    filter.power = filter.s2 * filter.s2 + filter.s1 * filter.s1 - filter.coefficient * filter.s1 * filter.s2;
    filter.s1 = 0;
    filter.s2 = 0;
}

// Runs `count` samples through all sixteen filters. The filters' state is copied into local arrays for the
// run: stepped in place, every sample stored it back to the detector and read it again, which made this the
// busiest function of a call's receive path; in locals the compiler keeps it in vector registers. Each filter
// still does the same operations in the same order, so the powers are exactly those of one step at a time.
void StepFilters(InbandDtmfDetector& detector, const std::int16_t* samples, int count)
{
    constexpr int kFilters = 16;
    double coefficient[kFilters];
    double s1[kFilters];
    double s2[kFilters];
    for (int f = 0; f < 8; ++f) {
        coefficient[f] = detector.tones[f].coefficient;
        s1[f] = detector.tones[f].s1;
        s2[f] = detector.tones[f].s2;
        coefficient[f + 8] = detector.guards[f].coefficient;
        s1[f + 8] = detector.guards[f].s1;
        s2[f + 8] = detector.guards[f].s2;
    }
    for (int i = 0; i < count; ++i) {
        const double x = samples[i];
        for (int f = 0; f < kFilters; ++f) {
            const double s0 = coefficient[f] * s1[f] - s2[f] + x;
            s2[f] = s1[f];
            s1[f] = s0;
        }
    }
    for (int f = 0; f < 8; ++f) {
        detector.tones[f].s1 = s1[f];
        detector.tones[f].s2 = s2[f];
        detector.guards[f].s1 = s1[f + 8];
        detector.guards[f].s2 = s2[f + 8];
    }
}

// The strongest of four filters; `first` when none has any power.
int Strongest(const InbandDtmfDetector::Filter* filters, int first)
{
    int best = first;
    double bestPower = 0;
    for (int i = 0; i < 4; ++i) {
        if (filters[i].power > bestPower) {
            bestPower = filters[i].power;
            best = first + i;
        }
    }
    return best;
}

// The digit whose two tones alone carry the block, or -1.
int ToneInBlock(const InbandDtmfDetector& detector)
{
    const int row = Strongest(detector.tones, 0);
    const int column = Strongest(detector.tones + 4, 4);
    const double rowPower = detector.tones[row].power;
    const double columnPower = detector.tones[column].power;
    if (rowPower < kMinTonePower || columnPower < kMinTonePower)
        return -1;

    bool twistAcceptable;
    double weaker;
    if (rowPower >= columnPower) {
        twistAcceptable = rowPower * kRowTwist <= columnPower;
        weaker = columnPower;
    } else {
        twistAcceptable = columnPower * kColumnTwist <= rowPower;
        weaker = rowPower;
    }

    // Purity: nothing but the two tones may come near the weaker one; with exactly the two, no
    // energy at the guard frequencies either (speech and music spread there).
    const double level = weaker * (weaker > kLoudTonePower ? kLoudPurity : kQuietPurity);
    int above = 0;
    for (const InbandDtmfDetector::Filter& filter : detector.tones)
        if (filter.power > level)
            ++above;
    if (above > 2)
        return -1;
    if (above == 2)
        for (const InbandDtmfDetector::Filter& guard : detector.guards)
            if (guard.power > level)
                return -1;
    if (!twistAcceptable)
        return -1;
    return kDigitTable[row][column - 4];
}

// Follows the active digit over one finished block that started at `blockStart`; returns a digit
// that is over, or -1.
int DecideBlock(InbandDtmfDetector& detector, std::uint32_t blockStart)
{
    const int digit = ToneInBlock(detector);
    if (digit >= 0) {
        detector.lastDetection = blockStart;
        if (detector.active && detector.digit == digit) {
            if (blockStart - detector.duration - detector.startTimestamp > kGapSamples)
                detector.duration = static_cast<std::uint16_t>(blockStart - detector.startTimestamp);
            return -1;
        }
        const int ended = detector.active && detector.duration > 0 ? detector.digit : -1;
        detector.active = true;
        detector.digit = static_cast<std::uint8_t>(digit);
        detector.startTimestamp = blockStart + kBlockSamples;
        detector.duration = 0;
        return ended;
    }

    if (!detector.active)
        return -1;
    if (blockStart - detector.lastDetection > kGapSamples) {
        detector.active = false;
        return detector.duration > 0 ? detector.digit : -1;
    }
    // A single block of tone is no digit: one block without it drops it.
    if (detector.duration == 0)
        detector.active = false;
    return -1;
}

} // namespace

void InitDtmfDetector(InbandDtmfDetector* detector)
{
    detector->sampleCount = 0;
    detector->firstCall = true;
    detector->active = false;
    for (int i = 0; i < 8; ++i) {
        ResetFilter(detector->tones[i], kToneHz[i]);
        ResetFilter(detector->guards[i], kGuardHz[i]);
    }
}

int DetectDtmf(int sampleCount, const std::int16_t* samples, InbandDtmfDetector* detector, std::uint32_t rtpTimestamp)
{
    if (detector->firstCall) {
        detector->blockTimestamp = rtpTimestamp;
        detector->firstCall = false;
    }
    int result = -1;
    for (int i = 0; i < sampleCount;) {
        // A block is finished when the first sample of the next one arrives.
        if (detector->sampleCount >= kBlockSamples) {
            for (int f = 0; f < 8; ++f) {
                FinishBlock(detector->tones[f]);
                FinishBlock(detector->guards[f]);
            }
            const int digit = DecideBlock(*detector, detector->blockTimestamp);
            if (digit >= 0)
                result = digit;
            detector->blockTimestamp = rtpTimestamp + static_cast<std::uint32_t>(i);
            detector->sampleCount = 0;
        }
        const int run = std::min(sampleCount - i, kBlockSamples - detector->sampleCount);
        StepFilters(*detector, samples + i, run);
        detector->sampleCount += run;
        i += run;
    }
    return result;
}
