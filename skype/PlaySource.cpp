/*
 * Turns a PLAY spec into a source of 16 kHz samples. parse resets the source, then leaves it
 * silent, sets a tone frequency, or reads a whole WAV file into shared samples. fill writes count
 * samples per call and continues from where the previous call stopped. A set tone takes precedence
 * over samples; a WAV plays once and then yields zeros.
 */
#include "skype/PlaySource.h"

#include "skype/ParseNumber.h"
#include "skype/protocol/SkypeProtocol.h"
#include "skype/WavFile.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace skype {
namespace {

// Peak of the tone, about a quarter of the 16-bit range.
constexpr double kToneAmplitude = 8000.0;

} // namespace

bool PlaySource::parse(const std::string& spec, PlaySource& source, std::string& error)
{
    // Reset first, so nothing of an earlier source survives; an empty spec yields silence.
    source = PlaySource();
    if (spec.empty())
        return true;
    source.spec_ = spec;
    if (spec.starts_with(skypeproto::kPlayTone)) {
        long long hz = 0;
        // The upper bound kAudioRate / 2 - 1 comes to 7999 at the 16 kHz rate, just below half the
        // sample rate.
        if (!parseNumber(spec.substr(skypeproto::kPlayTone.size()), 1, skypeproto::kAudioRate / 2 - 1, hz)) {
            error = "a tone needs a frequency from 1 to 7999 Hz: " + spec;
            return false;
        }
        source.toneHz_ = static_cast<int>(hz);
        return true;
    }
    if (spec.starts_with(skypeproto::kPlayWav)) {
        const std::string path = spec.substr(skypeproto::kPlayWav.size());
        if (path.empty() || path[0] != '/') {
            error = "a WAV file needs an absolute path: " + path;
            return false;
        }
        // The samples are shared, so copies of a source share one buffer while each keeps its own
        // position_.
        auto samples = std::make_shared<std::vector<std::int16_t>>();
        if (!readWav16k(path, *samples, error))
            return false;
        source.samples_ = std::move(samples);
        return true;
    }
    error = "unknown audio source: " + spec;
    return false;
}

void PlaySource::fill(std::int16_t* out, std::size_t count)
{
    if (toneHz_ != 0) {
        for (std::size_t i = 0; i < count; ++i, ++toneIndex_) {
            // The index wraps each second, so the phase stays exact however long the call lasts.
            toneIndex_ %= skypeproto::kAudioRate;
            // At 1000 Hz, index 4 gives a phase of 2π·1000·4/16000 = π/2, so the sample is +8000.
            const double phase = 2.0 * std::numbers::pi * toneHz_ * static_cast<double>(toneIndex_) /
                                 skypeproto::kAudioRate;
            out[i] = static_cast<std::int16_t>(std::lround(kToneAmplitude * std::sin(phase)));
        }
        return;
    }
    std::size_t copied = 0;
    // Once position_ reaches the end, copied stays 0 and the whole output is zeros.
    if (samples_ && position_ < samples_->size()) {
        copied = std::min(count, samples_->size() - position_);
        std::copy_n(samples_->data() + position_, copied, out);
        position_ += copied;
    }
    std::fill(out + copied, out + count, std::int16_t{0});
}

} // namespace skype
