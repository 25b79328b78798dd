// The measures the end-to-end checks and the demo rely on: tone, level, dropouts and digits of a recording.

#include "tests/support/HeardAudio.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using testsupport::analyseHeard;
using testsupport::HeardAudio;

std::vector<std::int16_t> tone(std::initializer_list<double> hz, double amplitude, double seconds, int rate)
{
    std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < out.size(); ++i) {
        double v = 0;
        for (double f : hz)
            v += amplitude * std::sin(2 * M_PI * f * static_cast<double>(i) / rate);
        out[i] = static_cast<std::int16_t>(std::lround(v));
    }
    return out;
}

void append(std::vector<std::int16_t>& to, const std::vector<std::int16_t>& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

TEST(HeardAudio, MeasuresToneLevelGapsAndDigits)
{
    for (const int rate : {8000, 16000}) {
        SCOPED_TRACE(rate);
        // Silence before and after the sound is not a dropout; a gap inside it is.
        std::vector<std::int16_t> samples(static_cast<std::size_t>(rate / 2));
        append(samples, tone({600}, 14654, 1.0, rate)); // -10 dBFS (RMS against full scale)
        append(samples, tone({852, 1209}, 6000, 0.2, rate)); // digit 7
        append(samples, tone({600}, 14654, 1.0, rate));
        append(samples, std::vector<std::int16_t>(static_cast<std::size_t>(rate / 10)));
        append(samples, tone({600}, 14654, 1.0, rate));
        append(samples, std::vector<std::int16_t>(static_cast<std::size_t>(rate / 2)));
        const HeardAudio heard = analyseHeard(samples, rate);
        EXPECT_NEAR(heard.frequencyHz, 600, 5);
        EXPECT_NEAR(heard.levelDbfs, -10.2, 0.5);
        EXPECT_EQ(heard.dropouts, 5);
        EXPECT_EQ(heard.silences, "2.70+0.10 s");
        EXPECT_EQ(heard.digits, "7");
        EXPECT_NEAR(heard.seconds, 4.3, 0.01);
    }
}

// A digit pressed while the caller's tone goes on is still found.
TEST(HeardAudio, FindsADigitOverTheTone)
{
    std::vector<std::int16_t> samples = tone({600}, 8000, 1.0, 8000);
    append(samples, tone({600, 852, 1209}, 8000, 0.2, 8000)); // digit 7 mixed into the tone
    append(samples, tone({600}, 8000, 1.0, 8000));
    const HeardAudio heard = analyseHeard(samples, 8000);
    EXPECT_NEAR(heard.frequencyHz, 600, 5);
    EXPECT_EQ(heard.digits, "7");
}

TEST(HeardAudio, SilenceIsNoSound)
{
    const HeardAudio heard = analyseHeard(std::vector<std::int16_t>(8000), 8000);
    EXPECT_EQ(heard.frequencyHz, 0);
    EXPECT_LT(heard.levelDbfs, -100);
    EXPECT_EQ(heard.digits, "");
}

} // namespace
