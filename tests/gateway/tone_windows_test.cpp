// The share of a call's talk in which a tone is heard, as the whole-gateway test judges audio.
#include "gateway/ToneWindows.h"

#include "support/WavFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::SineSamples;

std::vector<std::int16_t> silence(double seconds, int rate)
{
    // Truncates seconds times rate to a whole count of zero samples: 1.0 s at 8000 gives 8000, 0.5
    // s gives 4000.
    return std::vector<std::int16_t>(static_cast<std::size_t>(seconds * rate), 0);
}

// Concatenates the parts in the order given, so silence can be placed before, between or after a
// tone.
std::vector<std::int16_t> joined(std::initializer_list<std::vector<std::int16_t>> parts)
{
    std::vector<std::int16_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct ShareCase {
    const char* name;
    std::vector<std::int16_t> samples;
    double low;
    double high;
};

TEST(ToneWindowShare, CountsTheTalkBetweenTheFirstAndTheLastToneWindow)
{
    const int rate = 8000;
    // Each case gives the inclusive range its share must fall in; a range of 0.0 to 0.0 demands no
    // tone window at all, whether the tone is another frequency or too quiet.
    const ShareCase cases[] = {
        {"tone throughout", SineSamples(600, -10, 2.0), 0.99, 1.0},
        {"ringing before and silence after do not count",
         joined({silence(1.0, rate), SineSamples(600, -10, 2.0), silence(0.5, rate)}), 0.99, 1.0},
        // 0.5 s lost in the middle of 2 s of talk.
        {"a dropout counts", joined({SineSamples(600, -10, 1.0), silence(0.5, rate), SineSamples(600, -10, 1.0)}),
         0.78, 0.82},
        {"another tone is not the tone", SineSamples(1000, -10, 2.0), 0.0, 0.0},
        {"too quiet to hear", SineSamples(600, -60, 2.0), 0.0, 0.0},
    };
    for (const ShareCase& c : cases) {
        // Names the case in any failure below, since all cases share one loop.
        SCOPED_TRACE(c.name);
        const double share = vt_gateway::toneWindowShare(c.samples, rate, 600);
        EXPECT_GE(share, c.low);
        EXPECT_LE(share, c.high);
    }
}

} // namespace
