/*
 * Measures one recording. analyseHeard cuts it into 20 ms RMS windows and finds sound against a
 * threshold set from the 75th-percentile window. It counts and places silent windows between the
 * first and last sound, takes the level over that span and scans for the strongest frequency. It
 * then gives the samples, with that frequency notched out, to spandsp's DTMF receiver. describe
 * turns the result into one line of text.
 */
#include "HeardAudio.h"

#include "ToneAnalysis.h"

#include <spandsp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

namespace testsupport {

namespace {

constexpr int kWindowMs = 20;
// Quieter than this, relative to the recording's typical window, counts as silence.
constexpr double kSilenceRatio = 0.05;
// Runs of silence named in the description; a recording with more has its first ones named.
constexpr int kSilencesNamed = 6;

// The samples without the tone of `hz` (a notch a few tens of Hz wide), so that a digit sent over a
// continuing tone can be heard by a receiver that wants the digit's two tones to dominate.
std::vector<std::int16_t> withoutTone(const std::vector<std::int16_t>& samples, double hz, int rate)
{
    // No frequency was found (it stays 0 when no band had power), so there is nothing to notch and
    // the samples pass unchanged.
    if (hz <= 0)
        return samples;
    // A second-order notch with zeros on the unit circle at w and poles pulled inward by alpha; Q
    // of 10 makes it roughly hz/10 wide, so about 100 Hz at 1000 Hz.
    constexpr double kQ = 10.0;
    const double w = 2.0 * M_PI * hz / rate;
    const double alpha = std::sin(w) / (2.0 * kQ);
    const double a0 = 1.0 + alpha;
    const double b0 = 1.0 / a0;
    const double b1 = -2.0 * std::cos(w) / a0;
    const double b2 = 1.0 / a0;
    const double a1 = -2.0 * std::cos(w) / a0;
    const double a2 = (1.0 - alpha) / a0;
    std::vector<std::int16_t> out(samples.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    // The filter state starts at zero, so the first few samples carry a short transient.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double x = samples[i];
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        // The notch can ring past the input's peak, so the output is clamped to the int16 range
        // before narrowing.
        out[i] = static_cast<std::int16_t>(std::clamp(y, -32768.0, 32767.0));
    }
    return out;
}

std::string dtmfDigits(const std::vector<std::int16_t>& samples, int rate, double toneHz)
{
    std::vector<std::int16_t> narrow;
    // The receiver and the notch run at 8 kHz. 16 kHz audio is halved by averaging each pair of
    // samples, and an odd last sample is dropped.
    if (rate == 16000) {
        narrow.reserve(samples.size() / 2);
        for (std::size_t i = 0; i + 1 < samples.size(); i += 2)
            narrow.push_back(static_cast<std::int16_t>((samples[i] + samples[i + 1]) / 2));
    } else {
        narrow = samples;
    }
    narrow = withoutTone(narrow, toneHz, 8000);
    dtmf_rx_state_t* receiver = dtmf_rx_init(nullptr, nullptr, nullptr);
    std::string digits;
    char buffer[64];
    // Blocks of 160 samples (20 ms at 8 kHz). Draining the found digits after each block keeps
    // spandsp's digit queue from filling; at most 63 are taken per block.
    for (std::size_t i = 0; i < narrow.size(); i += 160) {
        const int count = static_cast<int>(std::min<std::size_t>(160, narrow.size() - i));
        dtmf_rx(receiver, narrow.data() + i, count);
        const std::size_t got = dtmf_rx_get(receiver, buffer, sizeof buffer - 1);
        digits.append(buffer, got);
    }
    dtmf_rx_free(receiver);
    return digits;
}

} // namespace

HeardAudio analyseHeard(const std::vector<std::int16_t>& samples, int rate)
{
    HeardAudio heard;
    if (rate <= 0 || samples.empty())
        return heard;
    heard.seconds = static_cast<double>(samples.size()) / rate;
    // 160 samples at 8 kHz and 320 at 16 kHz; a trailing part shorter than a window is not
    // measured.
    const std::size_t window = static_cast<std::size_t>(rate * kWindowMs / 1000);
    std::vector<double> levels;
    for (std::size_t i = 0; i + window <= samples.size(); i += window)
        levels.push_back(mediatest::Rms(std::span(samples).subspan(i, window)));
    if (levels.empty())
        return heard;
    std::vector<double> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    // The 75th-percentile window is the typical loud level: with 100 windows it is sorted[75], and
    // a level of 1000 puts silence at 50 or below.
    const double loud = sorted[sorted.size() * 3 / 4];
    const double silence = loud * kSilenceRatio;
    std::size_t first = levels.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        // A recording whose typical window is at most 1.0 RMS counts as having no sound at all.
        if (levels[i] > silence && loud > 1.0) {
            first = std::min(first, i);
            last = i;
        }
    }
    if (first >= levels.size())
        return heard;
    heard.firstSoundWindow = static_cast<int>(first);
    double sum = 0;
    int runsNamed = 0;
    for (std::size_t i = first; i <= last; ++i) {
        sum += levels[i] * levels[i];
        if (levels[i] > silence)
            continue;
        ++heard.dropouts;
        heard.silentWindows.push_back(static_cast<int>(i));
        // levels[i - 1] exists because the first window has sound. Only the first window of a
        // silent run starts a description, and only the first six runs are named.
        if (levels[i - 1] <= silence || runsNamed == kSilencesNamed)
            continue;
        std::size_t end = i;
        // Extends to the end of the run: windows 171 to 173 silent give "3.42+0.06 s".
        while (end < last && levels[end + 1] <= silence)
            ++end;
        char run[48];
        std::snprintf(run, sizeof run, "%s%.2f+%.2f s", runsNamed ? ", " : "", i * kWindowMs / 1000.0,
                      (end - i + 1) * kWindowMs / 1000.0);
        heard.silences += run;
        ++runsNamed;
    }
    // Root of the mean window power across the sound span, silent windows included; the 1e-3 floor
    // keeps the dBFS value finite.
    const double rms = std::sqrt(sum / static_cast<double>(last - first + 1));
    heard.levelDbfs = mediatest::Dbfs(std::max(rms, 1e-3));

    // The strongest frequency over up to a second from the middle of the sound, to 5 Hz.
    const std::size_t soundFrom = first * window;
    const std::size_t soundCount = (last - first + 1) * window;
    const std::size_t count = std::min<std::size_t>(soundCount, static_cast<std::size_t>(rate));
    // Centres the slice: 3 s of sound at 8 kHz gives 24000 samples, count 8000, so the slice
    // starts 8000 samples into the sound.
    const std::size_t from = soundFrom + (soundCount - count) / 2;
    double best = 0;
    // 3800 Hz at both 8 and 16 kHz; only rates below 7800 lower the top.
    const double top = std::min(3800.0, rate / 2.0 - 100.0);
    for (double hz = 100; hz <= top; hz += 5) {
        const double power = mediatest::GoertzelPower(std::span(samples).subspan(from, count), hz, rate);
        // The strict comparison keeps the lower frequency when two bands tie.
        if (power > best) {
            best = power;
            heard.frequencyHz = hz;
        }
    }
    heard.digits = dtmfDigits(samples, rate, heard.frequencyHz);
    return heard;
}

std::string describe(const HeardAudio& heard)
{
    char text[160];
    std::snprintf(text, sizeof text, "%.0f Hz at %.1f dBFS over %.1f s, %d dropouts, digits [%s]",
                  heard.frequencyHz, heard.levelDbfs, heard.seconds, heard.dropouts, heard.digits.c_str());
    // The silence runs are appended after the fixed part, which is cut at 159 characters.
    return heard.silences.empty() ? text : std::string(text) + " (silent at " + heard.silences + ")";
}

} // namespace testsupport
