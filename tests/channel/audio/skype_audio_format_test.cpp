/*
 * These tests cover the pieces that turn the client's 16 kHz little-endian stream into the
 * engine's 8 kHz frames. The first piece is rate conversion: doubleRate interpolates 8 kHz up to
 * 16 kHz, and halveRate averages 16 kHz pairs down to 8 kHz. CCaptureStreamDecoder collects byte
 * pieces of any size, halves them, and passes each complete frame to a callback.
 * CCaptureFrameQueue stores those frames and serves reads of any 10 ms multiple in order. When it
 * runs dry it repeats the newest 20 ms up to kMaxRepeatSamples, then gives silence. It keeps
 * bursts up to kCapacity and drains a standing delay toward kTargetSamples one frame at a time.
 * Most cases feed ramps, so every skip, repeat or silence shows up as a break in the sequence.
 */
#include "channel/audio/CaptureFrameQueue.h"
#include "channel/audio/CaptureStreamDecoder.h"
#include "channel/audio/SkypeAudioFormat.h"

#include "AudioTestTools.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using audiotest::Bytes;
using audiotest::Samples;

TEST(SkypeAudioFormat, RateConversionArithmetic)
{
    struct Case {
        const char* name;
        Samples in8k;
        std::int16_t following;
        Samples out16k;
    };
    // Even outputs copy the input. Each odd output averages a sample with the next one, and
    // `following` serves as the next one after the last input. For example, {10, 20} with 40 gives
    // 10, 15, 20, 30.
    const std::vector<Case> doubling = {
        {"a ramp is interpolated and its last sample repeated", {0, 100, 200, 300}, 300,
         {0, 50, 100, 150, 200, 250, 300, 300}},
        {"-3 and 0 average to -1 (toward zero)", {-3, 0}, 0, {-3, -1, 0, 0}},
        {"3 and 0 average to 1", {3, 0}, 0, {3, 1, 0, 0}},
        {"the sample after the piece is used when given", {10, 20}, 40, {10, 15, 20, 30}},
        {"full scale does not overflow", {32767, 32767, -32768, -32768}, -32768,
         {32767, 32767, 32767, 0, -32768, -32768, -32768, -32768}},
    };
    for (const Case& c : doubling) {
        SCOPED_TRACE(c.name);
        Samples out(c.in8k.size() * 2);
        skypeaudio::doubleRate(c.in8k.data(), static_cast<int>(c.in8k.size()), c.following, out.data());
        EXPECT_EQ(out, c.out16k);
    }

    struct PairCase {
        const char* name;
        Samples in16k;
        Samples out8k;
    };
    // halveRate takes the number of output samples and reads twice that many wire samples,
    // averaging each pair with truncation toward zero.
    const std::vector<PairCase> halving = {
        {"1000 and 2000 give 1500", {1000, 2000, 2000, 1000}, {1500, 1500}},
        {"-3 and 0 give -1 (toward zero)", {-3, 0}, {-1}},
        {"1 and -2 give 0 (toward zero)", {1, -2}, {0}},
        {"full scale does not overflow", {32767, 32767, -32768, -32768, 32767, -32768}, {32767, -32768, 0}},
    };
    for (const PairCase& c : halving) {
        SCOPED_TRACE(c.name);
        const Bytes wire = audiotest::toWire(c.in16k);
        Samples out(c.out8k.size());
        // The input is converted to wire bytes first, because halveRate reads the byte stream and
        // not int16 samples.
        skypeaudio::halveRate(wire.data(), static_cast<int>(out.size()), out.data());
        EXPECT_EQ(out, c.out8k);
    }
}

TEST(SkypeAudioFormat, WireIsSignedLittleEndian)
{
    const Bytes wire = audiotest::toWire({1, -1, 0x1234, -32768});
    // Each sample becomes two bytes, low byte first, in two's complement. For example, -32768 is
    // 0x00 0x80.
    EXPECT_EQ(wire, (Bytes{0x01, 0x00, 0xFF, 0xFF, 0x34, 0x12, 0x00, 0x80}));
    EXPECT_EQ(audiotest::fromWire(wire), (Samples{1, -1, 0x1234, -32768}));
}

// The expected 8 kHz frames of a 16 kHz stream, computed pair by pair.
Samples halvedStream(const Samples& in16k)
{
    Samples out;
    for (std::size_t i = 0; i + 1 < in16k.size(); i += 2) {
        // The sum is done in int and divided with truncation toward zero, which is the same rule
        // the halving cases expect.
        out.push_back(static_cast<std::int16_t>((in16k[i] + in16k[i + 1]) / 2));
    }
    return out;
}

TEST(CaptureStreamDecoder, AssemblesExactBlocksFromAnyPieces)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(-32768, 32767);
    // 3200 samples make 6400 wire bytes and 1600 expected 8 kHz samples.
    Samples stream(10 * 320); // 10 frames of 20 ms at 16 kHz
    for (auto& s : stream) {
        s = static_cast<std::int16_t>(value(random));
    }
    const Bytes wire = audiotest::toWire(stream);
    const Samples expected = halvedStream(stream);

    // Sizes 1 and 3 split single samples across feed calls. 319, 320, 641 and 6400 fall on both
    // sides of the 640-byte frame boundary, and 6400 sends the whole stream in one call.
    for (const std::size_t chunk : {1u, 3u, 161u, 319u, 320u, 641u, 6400u}) {
        SCOPED_TRACE(chunk);
        CCaptureStreamDecoder decoder;
        Samples frames;
        for (std::size_t done = 0; done < wire.size(); done += chunk) {
            const std::size_t piece = std::min(chunk, wire.size() - done);
            decoder.feed(wire.data() + done, piece, [&](const std::int16_t* frame) {
                frames.insert(frames.end(), frame, frame + skypeaudio::kEngineFrameSamples);
            });
        }
        EXPECT_EQ(frames, expected);
    }
}

TEST(CaptureStreamDecoder, PublishesOnlyWholeFrames)
{
    CCaptureStreamDecoder decoder;
    int frames = 0;
    const auto count = [&](const std::int16_t*) { ++frames; };
    // 160 samples at 16 kHz take 320 bytes, half of one 640-byte frame.
    const Bytes block = audiotest::toWire(Samples(160, 1000));
    decoder.feed(block.data(), block.size(), count);
    EXPECT_EQ(frames, 0) << "one 10 ms block is only the first half";
    decoder.feed(block.data(), block.size() - 1, count);
    EXPECT_EQ(frames, 0) << "a block one byte short is not complete";
    // This byte brings the total to 640, so one frame comes out.
    decoder.feed(block.data() + block.size() - 1, 1, count);
    EXPECT_EQ(frames, 1);
}

Samples ramp(int start, int count)
{
    Samples out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(start + i);
    }
    return out;
}

Samples readQueue(CCaptureFrameQueue& queue, int count)
{
    // The 12345 fill would show up in the result if read() left any sample unwritten.
    Samples out(static_cast<std::size_t>(count), 12345);
    queue.read(out.data(), count);
    return out;
}

TEST(CaptureFrameQueue, ReadsOfAnyTenMsMultipleTakeTheStreamInOrder)
{
    // Reads of 80 to 480 samples against 160-sample pushes. For example, 30 ms reads take 240
    // samples and so cut through pushed frames.
    for (const int ms : {10, 20, 30, 40, 60}) {
        SCOPED_TRACE(ms);
        const int perRead = ms * 8;
        CCaptureFrameQueue queue;
        int pushed = 0;
        int taken = 0;
        for (int round = 0; round < 12; ++round) {
            // The loop pushes only as much as the next read needs, so the queue never runs dry and
            // a repeat would show as a break in the ramp.
            while (queue.queued() < perRead) {
                const Samples frame = ramp(pushed + 1, 160);
                queue.push(frame.data(), 160);
                pushed += 160;
            }
            EXPECT_EQ(readQueue(queue, perRead), ramp(taken + 1, perRead));
            taken += perRead;
        }
    }
}

TEST(CaptureFrameQueue, RepeatsTheLastFrameForAtMostSixtyMsThenSilence)
{
    for (const int ms : {10, 20, 30, 60}) {
        SCOPED_TRACE(ms);
        const int perRead = ms * 8;
        CCaptureFrameQueue queue;
        const Samples frame = ramp(1, 160);
        queue.push(frame.data(), 160);
        Samples out;
        for (int i = 0; i < 30; ++i) {
            const Samples got = readQueue(queue, perRead);
            out.insert(out.end(), got.begin(), got.end());
        }
        // The frame itself, then the same 20 ms again for 60 ms, then nothing but silence.
        Samples expected(out.size(), 0);
        for (int i = 0; i < 160 + CCaptureFrameQueue::kMaxRepeatSamples; ++i) {
            // i % 160 cycles through the single frame, so the repeat replays it from the start
            // each time.
            expected[static_cast<std::size_t>(i)] = frame[static_cast<std::size_t>(i % 160)];
        }
        EXPECT_EQ(out, expected);
    }
}

// What runs dry repeats the newest 20 ms delivered, however the reads before cut the stream: the stream is read
// after a first odd 10 ms in reads of 10 to 60 ms, and either the last read runs dry part-way or the stream ends
// with a whole read (kept past the end of the 20 ms ring), possibly the first after the odd one.
TEST(CaptureFrameQueue, TheRepeatIsTheNewestTwentyMsDeliveredWhateverTheReadSize)
{
    for (const int ms : {10, 20, 30, 60}) {
        const int perRead = ms * 8;
        // 1600 samples end on a whole frame. 1520 ends with an 80-sample push. 80 + perRead ends
        // after the first read that follows the 80-sample read.
        for (const int streamSamples : {10 * 160, 80 + 3 * 480, 80 + perRead}) {
            SCOPED_TRACE(testing::Message() << ms << " ms reads of " << streamSamples << " samples");
            CCaptureFrameQueue queue;
            const Samples stream = ramp(1, streamSamples);
            for (int at = 0; at < streamSamples; at += 160) {
                queue.push(stream.data() + at, std::min(160, streamSamples - at));
            }
            Samples out = readQueue(queue, 80);
            // Reading continues until at least one perRead past the end of the allowed repeat, so
            // the silence after it is checked too.
            while (static_cast<int>(out.size()) < streamSamples + CCaptureFrameQueue::kMaxRepeatSamples + perRead) {
                const Samples got = readQueue(queue, perRead);
                out.insert(out.end(), got.begin(), got.end());
            }
            Samples expected = stream;
            for (int i = 0; i < CCaptureFrameQueue::kMaxRepeatSamples; ++i) {
                // The repeat always comes from the last 160 samples pushed, however the earlier
                // reads were cut.
                expected.push_back(stream[static_cast<std::size_t>(streamSamples - 160 + i % 160)]);
            }
            // Everything after the stream and its repeat must be zero.
            expected.resize(out.size(), 0);
            EXPECT_EQ(out, expected);
        }
    }
}

TEST(CaptureFrameQueue, TwoReadsWithoutANewFrameReturnTheSameFrame)
{
    CCaptureFrameQueue queue;
    const Samples frame = ramp(-80, 160);
    queue.push(frame.data(), 160);
    EXPECT_EQ(readQueue(queue, 160), frame);
    // No new push came in, so the second read is the start of the repeat.
    EXPECT_EQ(readQueue(queue, 160), frame);
}

TEST(CaptureFrameQueue, NewAudioEndsTheRepeatAndRestartsItsAllowance)
{
    CCaptureFrameQueue queue;
    const Samples first(160, 1000);
    const Samples second(160, 2000);
    queue.push(first.data(), 160);
    readQueue(queue, 160);
    for (int i = 0; i < 10; ++i) {
        readQueue(queue, 160); // past the repeat: silence
    }
    EXPECT_EQ(readQueue(queue, 160), Samples(160, 0));
    queue.push(second.data(), 160);
    EXPECT_EQ(readQueue(queue, 160), second);
    // Three repeats and then silence, just as the frame before got, so the allowance starts over
    // with each new audio.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(readQueue(queue, 160), second) << "repeat " << i;
    }
    EXPECT_EQ(readQueue(queue, 160), Samples(160, 0));
}

// The client and the engine's send tick are both threads that a loaded machine holds up, and each makes up for
// it at once: the client with a burst of frames, the tick by reading every slot it missed. The stream below is
// a ramp, so every skip shows as a jump; none of these cases runs dry, so a repeat or silence fails the check.
TEST(CaptureFrameQueue, BurstsAreKeptWholeAndTheirStandingDelayDrainsGradually)
{
    struct Step {
        int pushFrames;
        int readFrames;
    };
    struct Skip {
        // Counted in output samples played so far.
        int at; // output sample before which audio was skipped
        int samples;
        bool operator==(const Skip&) const = default;
    };
    struct Case {
        const char* name;
        std::vector<Step> prelude;
        std::vector<Step> cycle;
        int cycles;
        std::vector<Skip> skips;
        // The number of samples still in the queue after the last step.
        int queuedAtEnd;
    };
    constexpr int kFrame = 160;
    const std::vector<Case> cases = {
        {"a client and a reader both held up 160 ms lose nothing", {{8, 8}}, {{1, 1}}, 100, {}, 0},
        // The engine's send tick makes up for up to a second; a queue that kept less would leave it silence.
        {"a client and a reader both held up 480 ms lose nothing", {{24, 24}}, {{1, 1}}, 100, {}, 0},
        {"jitter of a frame drains nothing", {}, {{2, 1}, {0, 1}}, 100, {}, 0},
        {"a burst is kept whole, then drained a frame per window down to the target", {{8, 0}}, {{1, 1}}, 175,
         {{4000, kFrame}, {8000, kFrame}, {12000, kFrame}, {16000, kFrame}, {20000, kFrame}, {24000, kFrame}},
         CCaptureFrameQueue::kTargetSamples},
        {"beyond the capacity the newest 1024 ms are kept", {{60, 1}}, {{1, 1}}, 99,
         {{0, 60 * kFrame - CCaptureFrameQueue::kCapacity}, {4000, kFrame}, {8000, kFrame}, {12000, kFrame}},
         CCaptureFrameQueue::kCapacity - kFrame - 4 * kFrame},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCaptureFrameQueue queue;
        int pushed = 0;
        int played = 0;
        std::int16_t previous = 0;
        std::vector<Skip> skips;
        const auto run = [&](const Step& step) {
            for (int i = 0; i < step.pushFrames; ++i) {
                const Samples frame = ramp(pushed + 1, kFrame);
                queue.push(frame.data(), kFrame);
                pushed += kFrame;
            }
            for (int i = 0; i < step.readFrames; ++i) {
                for (const std::int16_t sample : readQueue(queue, kFrame)) {
                    // The difference wraps through int16 the same way the ramp values do. A ramp
                    // advances by exactly 1, so a larger step is a skip of step − 1 samples, and a
                    // step below 1 means a repeat or silence.
                    const int advance = static_cast<std::int16_t>(sample - previous);
                    ASSERT_GE(advance, 1) << "concealment at " << played;
                    if (advance > 1) {
                        skips.push_back({played, advance - 1});
                    }
                    previous = sample;
                    ++played;
                }
            }
        };
        for (const Step& step : c.prelude) {
            run(step);
        }
        for (int i = 0; i < c.cycles; ++i) {
            for (const Step& step : c.cycle) {
                run(step);
            }
        }
        // Ramp values are cast to int16, so past 32767 they would wrap and look like skips. The
        // burst case pushes 183 frames, 29280 samples.
        ASSERT_LT(pushed, 32768) << "the ramp must not wrap";
        EXPECT_EQ(skips, c.skips);
        EXPECT_EQ(queue.queued(), c.queuedAtEnd);
    }
}

} // namespace
