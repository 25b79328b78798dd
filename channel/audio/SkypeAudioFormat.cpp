/*
 * Converts between 16 kHz and 8 kHz by averaging sample pairs or interpolating midpoints.
 */
#include "channel/audio/SkypeAudioFormat.h"

namespace skypeaudio {

void halveRate(const std::uint8_t* bytes, int pairs, std::int16_t* out)
{
    for (int j = 0; j < pairs; ++j) {
        // Summing in int avoids 16-bit overflow. Dividing truncates toward zero: −3 and 0 give −1.
        const int sum = decodeSample(bytes + 4 * j) + decodeSample(bytes + 4 * j + 2);
        out[j] = static_cast<std::int16_t>(sum / 2);
    }
}

void doubleRate(const std::int16_t* in, int count, std::int16_t following, std::int16_t* out)
{
    for (int i = 0; i < count; ++i) {
        const int next = i + 1 < count ? in[i + 1] : following;
        out[2 * i] = in[i];
        out[2 * i + 1] = static_cast<std::int16_t>((in[i] + next) / 2);
    }
}

} // namespace skypeaudio
