// Which silences of a relayed recording a hold of the Skype stand-in's sender explains.

#include "tests/support/SenderHolds.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using testsupport::analyseHeard;
using testsupport::parseSenderHolds;

constexpr int kRate = 8000;

std::vector<std::int16_t> tone(double seconds)
{
    std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>(std::lround(10000 * std::sin(2 * M_PI * 600 * static_cast<double>(i) / kRate)));
    return out;
}

// Silence for 0.5 s, then the tone with a 40 ms gap 1.5 s into the recording (windows 75 and 76).
std::vector<std::int16_t> recordingWithAGap()
{
    std::vector<std::int16_t> samples(kRate / 2);
    for (const auto& part : {tone(1.0), std::vector<std::int16_t>(kRate * 40 / 1000), tone(1.0)})
        samples.insert(samples.end(), part.begin(), part.end());
    return samples;
}

// The sender's first sound at 10 s of its clock is the recording's first sound at 0.5 s; a hold at
// 10.94 s of the sender's clock is at 1.44 s of the recording, and its silence follows 60 ms later.
TEST(SenderHolds, ExcuseOnlyTheSilencesAHoldExplains)
{
    struct Case {
        const char* name;
        std::string sent;
        std::size_t unexplained;
    };
    const std::string soundFrom = "sound-from 10000\n";
    const std::vector<Case> cases = {
        {"no file", "", 2},
        {"no hold", soundFrom, 2},
        {"a hold of 100 ms just before the gap, with the ticks that caught up",
         soundFrom + "late 10940 100\nlate 10960 80\nlate 10980 60\nlate 11000 40\n", 0},
        {"a hold of 100 ms far after the gap", soundFrom + "late 14000 100\n", 2},
        {"a hold of 100 ms far before the gap", soundFrom + "late 10200 100\n", 2},
        {"a hold of 100 ms ending beyond the tolerance before the gap", soundFrom + "late 10640 100\n", 2},
        {"a hold of 80 ms explains one window", soundFrom + "late 10940 80\n", 1},
        {"a hold the gateway conceals explains none", soundFrom + "late 10940 60\n", 2},
        {"a hold without a first sound to place it", "late 10940 100\n", 2},
    };
    const auto heard = analyseHeard(recordingWithAGap(), kRate);
    ASSERT_EQ(heard.silentWindows, (std::vector<int>{75, 76}));
    ASSERT_EQ(heard.firstSoundWindow, 25);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sent = c.sent.empty() ? testsupport::SenderHolds{} : parseSenderHolds(c.sent);
        EXPECT_EQ(testsupport::unexplainedSilences(heard, sent).size(), c.unexplained)
            << testsupport::describeHolds(heard, sent);
    }
}

TEST(SenderHolds, LateTicksOfOneHoldAreOneHoldAndArePlacedOnTheRecording)
{
    const auto sent = parseSenderHolds("sound-from 10000\nlate 10940 100\nlate 10960 80\nlate 10980 60\n"
                                       "late 11500 30\n");
    ASSERT_EQ(sent.holds.size(), 2u);
    EXPECT_EQ(sent.holds[0].atMs, 10940);
    EXPECT_EQ(sent.holds[0].ms, 100);
    EXPECT_EQ(testsupport::describeHolds(analyseHeard(recordingWithAGap(), kRate), sent),
              "held at 1.44 s for 0.10 s, held at 2.00 s for 0.03 s");
}

} // namespace
