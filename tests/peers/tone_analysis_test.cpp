#include "support/TempFolder.h"
#include "support/ToneAnalysis.h"
#include "support/WavFile.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using testsupport::WavAudio;

// The generated tones have the asked level and frequency, survive a WAV file unchanged, and the measures
// tell them apart; this is what the phone peer tests judge received audio by.
TEST(ToneAnalysis, GeneratedTonesMeasureAsAsked)
{
    struct Case {
        double hz;
        double dbfs;
        int rate;
    };
    for (const Case c : {Case {1000, -10, 8000}, Case {600, -16, 8000}, Case {440, -3, 16000}, Case {3000, -30, 8000}}) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz " << c.dbfs << " dBFS at " << c.rate);
        const auto samples = testsupport::SineSamples(c.hz, c.dbfs, 1.0, c.rate);
        ASSERT_EQ(samples.size(), static_cast<std::size_t>(c.rate));
        EXPECT_NEAR(mediatest::RmsDbfs(samples), c.dbfs, 0.05);
        EXPECT_NEAR(mediatest::ZeroCrossingHz(samples, c.rate), c.hz, c.hz * 0.01);
        const double amplitude = 32768.0 * std::sqrt(2.0) * std::pow(10.0, c.dbfs / 20.0);
        EXPECT_NEAR(mediatest::GoertzelPower(samples, c.hz, c.rate), amplitude * amplitude / 4, amplitude * amplitude / 400);
        EXPECT_LT(mediatest::GoertzelPower(samples, c.hz * 1.25, c.rate), amplitude * amplitude / 4000);

        vt_test::TempFolder folder;
        ASSERT_TRUE(testsupport::WriteWav(folder.file("t.wav"), WavAudio {c.rate, samples}));
        const WavAudio back = testsupport::ReadWav(folder.file("t.wav"));
        EXPECT_EQ(back.rate, c.rate);
        EXPECT_EQ(back.samples, samples);
    }
    EXPECT_TRUE(std::isinf(mediatest::RmsDbfs(std::vector<std::int16_t>(100, 0))));
}

// The pitch of what sounds is the tone's whatever gaps, cuts and repeats the path made of it; a tone played at
// a wrong rate reads wrong. Counting zero crossings, 20 ms of silence in a second reads 2 % low.
TEST(ToneAnalysis, SoundingPitchIgnoresGapsButNotAWrongRate)
{
    const auto tone = [](double hz, double seconds) { return testsupport::SineSamples(hz, -15, seconds); };
    const auto silence = [](double seconds) { return std::vector<std::int16_t>(static_cast<std::size_t>(seconds * 8000)); };
    const auto joined = [](std::initializer_list<std::vector<std::int16_t>> parts) {
        std::vector<std::int16_t> out;
        for (const auto& part : parts)
            out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    const auto whole = tone(450, 1.0);
    const auto frame = [&](std::size_t at) { return std::vector<std::int16_t>(whole.begin() + at, whole.begin() + at + 160); };
    const auto part = [&](std::size_t from, std::size_t to) {
        return std::vector<std::int16_t>(whole.begin() + from, whole.begin() + to);
    };
    struct Case {
        const char* name;
        std::vector<std::int16_t> samples;
        double hz;
    };
    const Case cases[] = {
        {"whole", whole, 450},
        {"20 ms silent in the middle", joined({part(0, 4000), silence(0.02), part(4000, 8000)}), 450},
        {"40 ms silent off the frame grid", joined({part(0, 3333), silence(0.04), part(3333, 8000)}), 450},
        {"the sound starts 0.1 s late", joined({silence(0.1), part(0, 7200)}), 450},
        {"a frame repeated", joined({part(0, 4000), frame(3840), part(4000, 7840)}), 450},
        {"10 ms skipped", joined({part(0, 4000), part(4080, 8000)}), 450},
        {"played 2 % slow", tone(441, 1.0), 441},
        {"played 2 % fast", tone(459, 1.0), 459},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(mediatest::SoundingToneHz(c.samples), c.hz, c.hz * 0.002);
    }
    EXPECT_LT(mediatest::ZeroCrossingHz(cases[1].samples), 450 * 0.985);
    EXPECT_EQ(mediatest::SoundingToneHz(silence(1.0)), 0);
}

// A recording whose writer was stopped before it filled in the sizes still reads to its end; what is not
// a mono 16-bit PCM WAV reads as nothing.
TEST(ToneAnalysis, WavReaderToleratesUnfinishedAndRefusesOtherFiles)
{
    vt_test::TempFolder folder;
    const auto samples = testsupport::SineSamples(1000, -10, 0.1);
    ASSERT_TRUE(testsupport::WriteWav(folder.file("t.wav"), WavAudio {8000, samples}));
    std::string bytes = vt_test::readFileBytes(folder.file("t.wav"));

    std::string unfinished = bytes;
    for (std::size_t i = 40; i < 44; ++i)
        unfinished[i] = 0; // data size never written
    vt_test::writeFileBytes(folder.file("u.wav"), unfinished);
    EXPECT_EQ(testsupport::ReadWav(folder.file("u.wav")).samples, samples);

    std::string stereo = bytes;
    stereo[22] = 2;
    vt_test::writeFileBytes(folder.file("s.wav"), stereo);
    EXPECT_TRUE(testsupport::ReadWav(folder.file("s.wav")).samples.empty());
    vt_test::writeFileBytes(folder.file("x.wav"), "RIFF");
    EXPECT_EQ(testsupport::ReadWav(folder.file("x.wav")).rate, 0);
    EXPECT_EQ(testsupport::ReadWav(folder.file("missing.wav")).rate, 0);
}

} // namespace
