/*
 * Checks WAV reading and writing and the play sources built on them. readWav16k accepts only mono
 * 16-bit PCM at 16 or 8 kHz, doubling 8 kHz input by inserting means, and refuses anything else
 * with a non-empty error. writeWav16k's output must match what wavBytes builds for the same
 * samples. PlaySource::parse turns "wav:" with an absolute path or "tone:" with a frequency into a
 * source whose fill() hands out 16 kHz frames.
 */
#include "platform/AtomicFile.h"
#include "skype/PlaySource.h"
#include "skype/WavFile.h"
#include "tests/skype/TestWav.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

TEST(WavFile, ReadsMono16BitAt16kAnd8k)
{
    vt_test::TempFolder dir;
    // -32768 is included so the most negative sample must pass unchanged.
    vt_test::writeFileBytes(dir.file("16k.wav"), wavBytes(1, 1, 16000, 16, {1, -2, 300, -32768}));
    vt_test::writeFileBytes(dir.file("8k.wav"), wavBytes(1, 1, 8000, 16, {0, 100, -3, 0}));
    std::vector<std::int16_t> samples;
    std::string error;
    ASSERT_TRUE(skype::readWav16k(dir.file("16k.wav"), samples, error)) << error;
    EXPECT_EQ(samples, (std::vector<std::int16_t>{1, -2, 300, -32768}));
    // Worked example: 100 and -3 give 97/2 = 48, and -3 and 0 give -1, not -2. A final 0 is
    // repeated to fill the last slot.
    ASSERT_TRUE(skype::readWav16k(dir.file("8k.wav"), samples, error)) << error;
    // Each sample, then the mean with the next (truncated toward zero); the last one repeated.
    EXPECT_EQ(samples, (std::vector<std::int16_t>{0, 50, 100, 48, -3, -1, 0, 0}));
}

TEST(WavFile, RefusesWhatItCannotPlay)
{
    vt_test::TempFolder dir;
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::string good = wavBytes(1, 1, 16000, 16, {1, 2, 3});
    // Each case changes one thing from a playable file: channel count, rate, bit depth, format
    // code, the RIFF tag, a cut-short data chunk, or a size after the first 40 bytes far beyond
    // the file's end.
    const Case cases[] = {
        {"stereo", wavBytes(1, 2, 16000, 16, {1, 2})},
        {"44.1 kHz", wavBytes(1, 1, 44100, 16, {1, 2})},
        {"8-bit", wavBytes(1, 1, 16000, 8, {1, 2})},
        {"float", wavBytes(3, 1, 16000, 16, {1, 2})},
        {"not RIFF", "JUNK" + good.substr(4)},
        {"truncated data", good.substr(0, good.size() - 3)},
        {"chunk longer than the file", good.substr(0, 40) + std::string("\xff\xff\xff\x7f", 4)},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vt_test::writeFileBytes(dir.file("bad.wav"), c.bytes);
        std::vector<std::int16_t> samples;
        std::string error;
        EXPECT_FALSE(skype::readWav16k(dir.file("bad.wav"), samples, error));
        EXPECT_FALSE(error.empty());
    }
    std::vector<std::int16_t> samples;
    std::string error;
    // A missing file is refused as well; its error text is not checked.
    EXPECT_FALSE(skype::readWav16k(dir.file("missing.wav"), samples, error));
}

TEST(WavFile, WritesWhatItReads)
{
    vt_test::TempFolder dir;
    const std::vector<std::int16_t> samples{0, 1, -1, 32767, -32768, 1234};
    std::string error;
    ASSERT_TRUE(skype::writeWav16k(dir.file("out.wav"), samples, error)) << error;
    std::string bytes;
    ASSERT_TRUE(platform::readWholeFile(dir.file("out.wav"), bytes, nullptr) == platform::ReadStatus::Read);
    // The written bytes must equal wavBytes exactly, so the header layout and little-endian
    // samples match the reader's test input.
    EXPECT_EQ(bytes, wavBytes(1, 1, 16000, 16, samples));
}

TEST(PlaySource, ToneWavAndSilence)
{
    vt_test::TempFolder dir;
    vt_test::writeFileBytes(dir.file("clip.wav"), wavBytes(1, 1, 16000, 16, {5, 6, 7}));
    skype::PlaySource source;
    std::string error;
    ASSERT_TRUE(skype::PlaySource::parse("wav:" + dir.file("clip.wav"), source, error)) << error;
    std::int16_t out[5];
    // A clip shorter than the frame is followed by silence: three samples, then two zeros.
    source.fill(out, 5);
    EXPECT_EQ(std::vector<std::int16_t>(out, out + 5), (std::vector<std::int16_t>{5, 6, 7, 0, 0}));

    // 1 kHz at 16 kHz: 2000 sign changes a second, whatever the frame sizes it is read in.
    ASSERT_TRUE(skype::PlaySource::parse("tone:1000", source, error)) << error;
    std::vector<std::int16_t> second(16000);
    // It reads 320-sample frames (20 ms at 16 kHz), so the tone's phase must carry over between
    // fill() calls or the crossings would drift.
    for (std::size_t at = 0; at < second.size(); at += 320)
        source.fill(second.data() + at, 320);
    int crossings = 0;
    for (std::size_t i = 1; i < second.size(); ++i)
        crossings += (second[i - 1] < 0) != (second[i] < 0);
    // A margin of 2 allows for where the wave starts and for the first sample not being compared.
    EXPECT_NEAR(crossings, 2000, 2);

    for (const char* bad :
         {"tone:0", "tone:8000", "tone:abc", "tone:", "wav:relative.wav", "mp3:/x", "wav:/nope.wav"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(skype::PlaySource::parse(bad, source, error));
    }
}

} // namespace
