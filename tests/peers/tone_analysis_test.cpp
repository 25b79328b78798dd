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
