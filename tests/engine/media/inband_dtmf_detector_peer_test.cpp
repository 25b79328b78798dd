// The in-band DTMF detector over generated tones: which digits it reports, how often and when.
// Frames are fed as the receive path feeds them, with the RTP timestamp of their first sample.

#include "DtmfSignals.h"
#include "engine/media/InbandDtmfDetector.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <utility>

namespace {

using namespace mediatest;

constexpr int kBlock = 92;

struct Detection {
    int digit;
    // Index of the first sample of the frame that returned the digit.
    std::size_t at;
    bool operator==(const Detection&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Detection& d)
{
    return out << "{" << d.digit << " at " << d.at << "}";
}

// `detector`, when given, is the detector used, left as the last frame left it.
std::vector<Detection> Detect(const std::vector<std::int16_t>& pcm, int frame = 160,
                              std::uint32_t firstTimestamp = 0x12345678, InbandDtmfDetector* detector = nullptr)
{
    InbandDtmfDetector own;
    if (!detector)
        detector = &own;
    InitDtmfDetector(detector);
    std::vector<Detection> found;
    for (std::size_t at = 0; at < pcm.size(); at += static_cast<std::size_t>(frame)) {
        const int count = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(frame), pcm.size() - at));
        const int digit = DetectDtmf(count, pcm.data() + at, detector, firstTimestamp + static_cast<std::uint32_t>(at));
        if (digit >= 0)
            found.push_back({digit, at});
    }
    return found;
}

std::vector<int> Digits(const std::vector<Detection>& found)
{
    std::vector<int> digits;
    for (const Detection& d : found)
        digits.push_back(d.digit);
    return digits;
}

// Silence, a tone pair of `ms`, then enough silence for the digit to end.
std::vector<std::int16_t> ToneBurst(int event, int ms, double rowAmplitude, double columnAmplitude, int leadSamples)
{
    std::vector<std::int16_t> pcm = Silence(leadSamples);
    Append(pcm, DtmfTone(event, ms * 8, rowAmplitude, columnAmplitude));
    Append(pcm, Silence(800));
    return pcm;
}

TEST(InbandDtmfDetector, DigitsDurationsLevelsAndTwist)
{
    struct Duration {
        int ms;
        bool reported;
    };
    // 30 ms never fills four blocks; from about 57 ms on, four whole blocks always fit.
    const std::vector<Duration> durations = {{30, false}, {60, true}, {100, true}, {400, true}};
    // Level of the weaker tone, dB from full scale. From about -33 dB down the purity test asks the
    // other filters to stay 20 dB below it, which the neighbouring tones' leakage over a 92-sample
    // block does not always allow.
    const std::vector<double> levels = {-7.0, -15.0, -25.0, -30.0};
    struct Twist {
        const char* name;
        double rowOverColumnDb;
        bool accepted;
    };
    // The row may be up to 8 dB above the column, the column up to 6 dB above the row.
    const std::vector<Twist> twists = {{"even", 0.0, true},         {"row +4 dB", 4.0, true},
                                       {"row +10 dB", 10.0, false}, {"column +3 dB", -3.0, true},
                                       {"column +8 dB", -8.0, false}};
    int lead = 0;
    for (int digit = 0; digit < 16; ++digit) {
        for (const Duration& duration : durations) {
            for (double level : levels) {
                for (const Twist& twist : twists) {
                    const double row = AmplitudeDb(level + std::max(0.0, twist.rowOverColumnDb));
                    const double column = AmplitudeDb(level + std::max(0.0, -twist.rowOverColumnDb));
                    if (std::max(row, column) > AmplitudeDb(-4.0))
                        continue; // the pair would clip: the twist is tried at the quieter levels
                    // Start the tone at a different place within the frames and blocks each time.
                    lead = (lead + 37) % 331;
                    SCOPED_TRACE("digit " + std::to_string(digit) + ", " + std::to_string(duration.ms) + " ms, " +
                                 std::to_string(level) + " dB, twist " + twist.name + ", lead " +
                                 std::to_string(lead));
                    const auto found = Digits(Detect(ToneBurst(digit, duration.ms, row, column, lead)));
                    if (duration.reported && twist.accepted)
                        EXPECT_EQ(found, std::vector<int>{digit});
                    else
                        EXPECT_TRUE(found.empty()) << found.size() << " digits, the first " << found.front();
                }
            }
        }
    }
}

// However the audio is cut into frames, the blocks fall on the same samples: every frame size gives the same
// digits and leaves the detector in exactly the same state as feeding one sample at a time. Frame sizes around
// the block's 92 samples put a block's end at every place within a frame.
TEST(InbandDtmfDetector, FrameSizesDoNotChangeTheBlocks)
{
    std::vector<std::int16_t> pcm;
    std::uint32_t noise = 12345;
    for (int event = 0; event < 16; ++event) {
        Append(pcm, ToneBurst(event, 60 + 17 * event, AmplitudeDb(-10 - event / 3.0), AmplitudeDb(-12), 37 * event));
        for (int i = 0; i < 300 + 11 * event; ++i) {
            noise = noise * 1664525u + 1013904223u;
            pcm.push_back(static_cast<std::int16_t>(static_cast<std::int32_t>(noise >> 16) - 32768));
        }
    }

    InbandDtmfDetector reference;
    const std::vector<int> referenceDigits = Digits(Detect(pcm, 1, 1000, &reference));
    ASSERT_EQ(referenceDigits.size(), 16u) << "every burst is a digit";

    for (int frame : {7, 80, 91, 92, 93, 160, 183, 184, 185, 240, 1000}) {
        SCOPED_TRACE("frames of " + std::to_string(frame) + " samples");
        InbandDtmfDetector detector;
        EXPECT_EQ(Digits(Detect(pcm, frame, 1000, &detector)), referenceDigits);
        for (int f = 0; f < 8; ++f) {
            for (const auto& [mine, theirs] : {std::pair{&detector.tones[f], &reference.tones[f]},
                                               std::pair{&detector.guards[f], &reference.guards[f]}}) {
                EXPECT_EQ(mine->s1, theirs->s1) << "filter " << f;
                EXPECT_EQ(mine->s2, theirs->s2) << "filter " << f;
                EXPECT_EQ(mine->power, theirs->power) << "filter " << f;
            }
        }
        EXPECT_EQ(detector.sampleCount, reference.sampleCount);
        EXPECT_EQ(detector.blockTimestamp, reference.blockTimestamp);
        EXPECT_EQ(detector.lastDetection, reference.lastDetection);
        EXPECT_EQ(detector.startTimestamp, reference.startTimestamp);
        EXPECT_EQ(detector.duration, reference.duration);
    }
}

TEST(InbandDtmfDetector, ADigitEndsAtTheSecondBlockWithoutItsTone)
{
    // Nine whole blocks of "5" (770 + 1336 Hz, about 100 ms): the last is block 8; blocks 9 and 10
    // are silent, and block 10 is decided when the first sample after it arrives.
    std::vector<std::int16_t> pcm = DtmfTone(5, 9 * kBlock, AmplitudeDb(-10), AmplitudeDb(-10));
    Append(pcm, Silence(20 * kBlock));
    EXPECT_EQ(Detect(pcm, 1), (std::vector<Detection>{{5, 11 * kBlock}}));
    // Frame by frame the digit comes with the frame that holds that sample.
    EXPECT_EQ(Detect(pcm, 160), (std::vector<Detection>{{5, 11 * kBlock / 160 * 160}}));
}

TEST(InbandDtmfDetector, ADigitNeedsFourBlocksOfTone)
{
    // A second detection must start more than 160 samples after the first detection block ends:
    // with whole blocks that is the fourth.
    for (int blocks = 1; blocks <= 6; ++blocks) {
        SCOPED_TRACE(blocks);
        std::vector<std::int16_t> pcm = DtmfTone(9, blocks * kBlock, AmplitudeDb(-10), AmplitudeDb(-10));
        Append(pcm, Silence(10 * kBlock));
        EXPECT_EQ(Digits(Detect(pcm, 1)), blocks >= 4 ? std::vector<int>{9} : std::vector<int>{});
    }
}

TEST(InbandDtmfDetector, ANewDigitEndsThePreviousOne)
{
    // "1" for ten blocks, then at once "2" for ten blocks: "1" is reported when the first block of
    // "2" is decided, "2" when its tone has been gone for two blocks.
    std::vector<std::int16_t> pcm = DtmfTone(1, 10 * kBlock, AmplitudeDb(-10), AmplitudeDb(-10));
    Append(pcm, DtmfTone(2, 10 * kBlock, AmplitudeDb(-10), AmplitudeDb(-10)));
    Append(pcm, Silence(10 * kBlock));
    EXPECT_EQ(Detect(pcm, 1), (std::vector<Detection>{{1, 11 * kBlock}, {2, 22 * kBlock}}));
}

TEST(InbandDtmfDetector, ShortDropoutsDoNotSplitADigit)
{
    // One silent block inside a tone is within the 20 ms a digit may miss; a gap of three blocks
    // ends it, and the tone after it is a new digit.
    std::vector<std::int16_t> pcm = DtmfTone(7, 6 * kBlock, AmplitudeDb(-10), AmplitudeDb(-10));
    Append(pcm, Silence(kBlock));
    Append(pcm, DtmfTone(7, 6 * kBlock, AmplitudeDb(-10), AmplitudeDb(-10)));
    Append(pcm, Silence(10 * kBlock));
    EXPECT_EQ(Digits(Detect(pcm, 1)), std::vector<int>{7});

    pcm = DtmfTone(7, 6 * kBlock, AmplitudeDb(-10), AmplitudeDb(-10));
    Append(pcm, Silence(3 * kBlock));
    Append(pcm, DtmfTone(7, 6 * kBlock, AmplitudeDb(-10), AmplitudeDb(-10)));
    Append(pcm, Silence(10 * kBlock));
    EXPECT_EQ(Digits(Detect(pcm, 1)), (std::vector<int>{7, 7}));
}

TEST(InbandDtmfDetector, TwistLimits)
{
    // The row may be up to 8 dB stronger than the column, the column up to 6 dB stronger than the
    // row. Digits C and D: their tones leak least into the other filters, so purity never decides.
    struct Case {
        double rowOverColumnDb;
        bool accepted;
    };
    const std::vector<Case> cases = {{7.0, true}, {9.0, false}, {-5.0, true}, {-7.0, false}};
    for (int digit : {14, 15}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(digit) + ": row " + std::to_string(c.rowOverColumnDb) + " dB over column");
            const double row = AmplitudeDb(-20 + std::max(0.0, c.rowOverColumnDb));
            const double column = AmplitudeDb(-20 + std::max(0.0, -c.rowOverColumnDb));
            EXPECT_EQ(Digits(Detect(ToneBurst(digit, 200, row, column, 50))),
                      c.accepted ? std::vector<int>{digit} : std::vector<int>{});
        }
    }
}

TEST(InbandDtmfDetector, ATimestampGapEndsADigitButCannotMakeOne)
{
    // Lost packets show as a jump of the timestamps. A digit that lasted long enough is reported
    // across the jump; two blocks of tone are still no digit, however long the gap after them.
    for (int blocks : {2, 6}) {
        SCOPED_TRACE(blocks);
        const std::vector<std::int16_t> tone = DtmfTone(6, blocks * kBlock, AmplitudeDb(-10), AmplitudeDb(-10));
        const std::vector<std::int16_t> silence = Silence(10 * kBlock);
        InbandDtmfDetector detector;
        InitDtmfDetector(&detector);
        std::vector<int> found;
        for (int digit : {DetectDtmf(static_cast<int>(tone.size()), tone.data(), &detector, 1000),
                          DetectDtmf(static_cast<int>(silence.size()), silence.data(), &detector, 9000)})
            if (digit >= 0)
                found.push_back(digit);
        EXPECT_EQ(found, blocks >= 4 ? std::vector<int>{6} : std::vector<int>{});
    }
}

TEST(InbandDtmfDetector, ImpureSignalsAreNotDigits)
{
    const double tone = AmplitudeDb(-12);
    struct Case {
        const char* name;
        std::vector<ToneComponent> extra;
        bool accepted;
    };
    // Loud tones: anything within 8 dB of the weaker tone counts against it.
    const std::vector<Case> cases = {
        {"clean", {}, true},
        {"guard 2098 Hz at -6 dB", {{2098, tone / 2}}, false},
        {"guard 444 Hz at -6 dB", {{444, tone / 2}}, false},
        {"guard 2833 Hz at -6 dB", {{2833, tone / 2}}, false},
        {"guard 2098 Hz at -14 dB", {{2098, tone / 5}}, true},
        {"third DTMF tone 1477 Hz", {{1477, tone}}, false},
        {"third DTMF tone 941 Hz at -6 dB", {{941, tone / 2}}, false},
        {"tone outside every filter, 3400 Hz", {{3400, tone}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int16_t> pcm = DtmfTone(5, 800, tone, tone, c.extra);
        Append(pcm, Silence(800));
        EXPECT_EQ(Digits(Detect(pcm)), c.accepted ? std::vector<int>{5} : std::vector<int>{});
    }
}

TEST(InbandDtmfDetector, QuietSignalsAndSingleTonesAreNotDigits)
{
    struct Case {
        const char* name;
        std::vector<std::int16_t> pcm;
    };
    const std::vector<Case> cases = {
        {"tones below the power floor", DtmfTone(5, 1600, 8.0, 8.0)},
        // Below about -34 dB the purity margin is 20 dB, and over a 92-sample block 697 Hz leaks
        // into the 770 Hz filter at only about 15 dB down.
        {"1 at -36 dB", DtmfTone(1, 1600, AmplitudeDb(-36), AmplitudeDb(-36))},
        {"row tone alone", ToPcm(Mix({{770, AmplitudeDb(-10)}}, 1600))},
        {"column tone alone", ToPcm(Mix({{1336, AmplitudeDb(-10)}}, 1600))},
        {"silence", Silence(1600)},
        {"full-scale square wave at 1000 Hz",
         [] {
             std::vector<std::int16_t> square(1600);
             for (std::size_t i = 0; i < square.size(); ++i)
                 square[i] = (i / 4) % 2 ? 32767 : -32768;
             return square;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int16_t> pcm = c.pcm;
        Append(pcm, Silence(800));
        EXPECT_TRUE(Detect(pcm).empty());
    }
}

TEST(InbandDtmfDetector, FollowsTheTimestampsAcrossTheirWrap)
{
    std::vector<std::int16_t> pcm;
    for (int digit : {3, 0, 11, 15}) {
        Append(pcm, DtmfTone(digit, 800, AmplitudeDb(-10), AmplitudeDb(-10)));
        Append(pcm, Silence(480));
    }
    Append(pcm, Silence(800));
    const std::vector<int> expected = {3, 0, 11, 15};
    EXPECT_EQ(Digits(Detect(pcm, 160, 0xFFFFF000u)), expected);
    EXPECT_EQ(Digits(Detect(pcm, 80, 0)), expected);
    EXPECT_EQ(Digits(Detect(pcm, 240, 0x7FFFFF00u)), expected);
}

// Speech made by espeak-ng, resampled by sox to 8 kHz 16-bit mono and scaled so that its peak is `peakDb`
// from full scale.
std::vector<std::int16_t> Speech(const vt_test::TempFolder& folder, const std::string& voice, const std::string& text,
                                 const std::vector<std::string>& speechOptions, double peakDb)
{
    const std::string wav = folder.file("speech.wav");
    const std::string raw = folder.file("speech.raw");
    std::vector<std::string> speak = {"-v", voice, "-w", wav};
    speak.insert(speak.end(), speechOptions.begin(), speechOptions.end());
    speak.push_back(text);
    testsupport::ChildProcess espeak("/usr/bin/espeak-ng", speak);
    const auto spoke = espeak.waitForExit(std::chrono::seconds(120));
    EXPECT_TRUE(spoke && WIFEXITED(*spoke) && WEXITSTATUS(*spoke) == 0) << "espeak-ng " << voice;
    testsupport::ChildProcess sox("/usr/bin/sox", {wav, "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer",
                                                   "-t", "raw", raw, "gain", "-n", std::to_string(peakDb)});
    const auto converted = sox.waitForExit(std::chrono::seconds(120));
    EXPECT_TRUE(converted && WIFEXITED(*converted) && WEXITSTATUS(*converted) == 0) << "sox";
    const std::string bytes = vt_test::readFileBytes(raw);
    std::vector<std::int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

TEST(InbandDtmfDetector, SpeechIsNoDigit)
{
    vt_test::TempFolder folder;
    const std::string text =
        "One two three four five six seven eight nine zero, star, hash, pound. "
        "Please enter your account number followed by the hash key. "
        "The quick brown fox jumps over the lazy dog; she sells sea shells by the sea shore. "
        "Hello, you have reached the sales department. All our agents are busy, please hold the line.";
    struct Voice {
        std::string voice;
        std::vector<std::string> options;
    };
    const std::vector<Voice> voices = {
        {"en", {}},
        {"en-us+f3", {"-p", "70"}},
        {"en-gb-x-rp+m3", {"-s", "120"}},
        {"en+f5", {"-p", "95", "-s", "200"}},
        {"de", {}},
        {"fr+f2", {}},
        {"es", {"-p", "20"}},
        {"it+m1", {}},
    };
    std::size_t spoken = 0;
    for (const Voice& voice : voices) {
        for (double peakDb : {-1.0, -12.0, -24.0}) {
            SCOPED_TRACE(voice.voice + " at " + std::to_string(peakDb) + " dB");
            std::vector<std::int16_t> pcm = Speech(folder, voice.voice, text, voice.options, peakDb);
            ASSERT_GT(pcm.size(), 8000u * 5) << "the speech is several seconds long";
            spoken += pcm.size();
            // A real digit after the speech is still found: the detector was listening all along.
            Append(pcm, ToneBurst(8, 100, AmplitudeDb(-20), AmplitudeDb(-20), 0));
            EXPECT_EQ(Digits(Detect(pcm)), std::vector<int>{8});
        }
    }
    EXPECT_GT(spoken, 8000u * 60 * 3) << "minutes of speech";
}

} // namespace
