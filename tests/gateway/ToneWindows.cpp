/*
 * Splits samples into 20 ms windows, marks each window in which the tone at `hz` is audible and
 * makes at least half the window's RMS, and returns the marked share between the first and last
 * marked windows.
 */
#include "gateway/ToneWindows.h"

#include "support/ToneAnalysis.h"

#include <cmath>
#include <span>

namespace vt_gateway {

namespace {

constexpr double kToneAudibleDbfs = -40.0;

} // namespace

double toneWindowShare(const std::vector<std::int16_t>& samples, int rate, double hz)
{
    // For example, 8000 Hz gives 160 samples; any rate below 50 gives 0 and the share is 0.
    const std::size_t window = static_cast<std::size_t>(rate / 50);
    if (window == 0)
        return 0;
    std::vector<bool> carries;
    // A trailing partial window is left out.
    for (std::size_t at = 0; at + window <= samples.size(); at += window) {
        const std::span<const std::int16_t> part(samples.data() + at, window);
        // A sine's RMS is its amplitude divided by √2.
        const double toneRms = mediatest::ToneAmplitude(part, hz, rate) / std::sqrt(2.0);
        carries.push_back(mediatest::Dbfs(toneRms) > kToneAudibleDbfs && toneRms >= 0.5 * mediatest::Rms(part));
    }
    std::size_t first = 0;
    while (first < carries.size() && !carries[first])
        ++first;
    std::size_t end = carries.size();
    while (end > first && !carries[end - 1])
        --end;
    if (first == end)
        return 0;
    std::size_t with = 0;
    for (std::size_t i = first; i < end; ++i)
        with += carries[i] ? 1 : 0;
    // For windows F T F T F, first is 1 and end is 4, so the share is 2/3.
    return static_cast<double>(with) / static_cast<double>(end - first);
}

} // namespace vt_gateway
