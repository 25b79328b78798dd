/*
 * Checks CWireFrameWriter against ScriptedStream, a callable that takes only as many bytes as the
 * test allows and otherwise fails as a non-blocking socket would. Each test passes the stream by
 * std::ref, so one stream keeps its received bytes and its room across writes. Together the tests
 * check four things: a partly sent frame is finished before the next one starts, a frame that
 * cannot start is dropped without leaving a part behind, EINTR is retried, and a hard error gives
 * Failed. A long random run checks that the output is always a sequence of whole frames in send
 * order.
 */
#include "channel/audio/WireFrameWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Result = CWireFrameWriter::Result;
// Every frame has this size, and frameOf fills one with a single byte value, so each kFrame-sized
// slice of `received` shows which frame it came from.
constexpr int kFrame = CWireFrameWriter::kFrameBytes;

// A stream whose free room the test sets: it takes what fits, and with no room says EAGAIN like a full
// non-blocking socket. TCP may take part of a frame this way; the kernel rarely does it on demand.
struct ScriptedStream {
    Bytes received;
    std::size_t room = 0;
    int error = 0; // when set, every send fails with it once the room is used up
    int interruptions = 0;

    // Interruptions are checked first, so an EINTR comes back even when there is room. Room 0
    // gives the set error, or EAGAIN when none is set. Otherwise it takes min(room, size): with
    // room 100 and a kFrame-byte send it takes 100 bytes and leaves room at 0.
    ssize_t operator()(const std::uint8_t* data, std::size_t size)
    {
        if (interruptions > 0) {
            --interruptions;
            errno = EINTR;
            return -1;
        }
        if (room == 0) {
            errno = error != 0 ? error : EAGAIN;
            return -1;
        }
        const std::size_t taken = std::min(room, size);
        received.insert(received.end(), data, data + taken);
        room -= taken;
        return static_cast<ssize_t>(taken);
    }
};

Bytes frameOf(std::uint8_t value)
{
    return Bytes(kFrame, value);
}

// Trace: 100 bytes of frame 1 go out and the rest stays pending. Frame 2 is dropped because the
// rest cannot move. With kFrame-90 room, the rest of frame 1 (kFrame-100 bytes) goes out, then 10
// bytes of frame 3, which becomes the new rest. With 10000 room, frame 3 is finished and then
// frame 4 is sent, so the stream holds 1, 3, 4.
TEST(WireFrameWriter, APartlySentFrameIsFinishedBeforeAnythingElse)
{
    CWireFrameWriter writer;
    ScriptedStream stream;
    stream.room = 100;
    EXPECT_EQ(writer.write(frameOf(1).data(), std::ref(stream)), Result::Sent);
    EXPECT_TRUE(writer.hasRest());
    EXPECT_EQ(writer.write(frameOf(2).data(), std::ref(stream)), Result::Dropped) << "no room for the rest yet";
    stream.room = kFrame - 100 + 10; // the rest of frame 1 and a little of frame 3
    EXPECT_EQ(writer.write(frameOf(3).data(), std::ref(stream)), Result::Sent);
    stream.room = 10000;
    EXPECT_EQ(writer.write(frameOf(4).data(), std::ref(stream)), Result::Sent);
    EXPECT_FALSE(writer.hasRest());

    Bytes expected = frameOf(1);
    for (const std::uint8_t v : {3, 4}) {
        const Bytes f = frameOf(v);
        expected.insert(expected.end(), f.begin(), f.end());
    }
    EXPECT_EQ(stream.received, expected);
}

TEST(WireFrameWriter, AFrameTheStreamCannotTakeIsDroppedWhole)
{
    CWireFrameWriter writer;
    ScriptedStream stream;
    // Room 0 with nothing pending makes the write Dropped, and hasRest shows that no part of frame
    // 1 was kept.
    EXPECT_EQ(writer.write(frameOf(1).data(), std::ref(stream)), Result::Dropped);
    EXPECT_FALSE(writer.hasRest());
    stream.room = kFrame;
    // The two EINTR failures come before any room check, so the write must retry past them to send
    // frame 2 whole.
    stream.interruptions = 2;
    EXPECT_EQ(writer.write(frameOf(2).data(), std::ref(stream)), Result::Sent) << "interrupted sends are retried";
    EXPECT_EQ(stream.received, frameOf(2));
}

TEST(WireFrameWriter, ABrokenStreamFails)
{
    CWireFrameWriter writer;
    ScriptedStream stream;
    // Fifty bytes go out, then the next send finds no room and fails with EPIPE instead of EAGAIN,
    // so the write reports Failed. A later write fails too.
    stream.room = 50;
    stream.error = EPIPE;
    EXPECT_EQ(writer.write(frameOf(1).data(), std::ref(stream)), Result::Failed);
    EXPECT_EQ(writer.write(frameOf(2).data(), std::ref(stream)), Result::Failed);
}

TEST(WireFrameWriter, AnyPatternOfRoomKeepsWholeFramesInOrder)
{
    // A fixed seed keeps the run the same every time. About a third of the rounds get no room at
    // all.
    std::mt19937 random(3);
    std::uniform_int_distribution<std::size_t> roomOf(0, 3 * kFrame);
    CWireFrameWriter writer;
    ScriptedStream stream;
    std::vector<int> sent;
    for (int n = 1; n <= 2000; ++n) {
        stream.room = random() % 3 == 0 ? 0 : roomOf(random);
        // Values n % 251 stay in 0..250, so the closing frame of 252s cannot be mistaken for any
        // earlier one.
        const Bytes frame = frameOf(static_cast<std::uint8_t>(n % 251));
        if (writer.write(frame.data(), std::ref(stream)) == Result::Sent) {
            sent.push_back(n % 251);
        }
    }
    // Twice a frame is enough for any pending rest, which is shorter than a frame, plus the whole
    // last frame.
    stream.room = 2 * kFrame;
    const Bytes last = frameOf(252);
    ASSERT_EQ(writer.write(last.data(), std::ref(stream)), Result::Sent) << "any rest goes first, then this";
    sent.push_back(252);

    // Dropped frames must add no bytes and every partial frame must have been finished, so the
    // total is exactly one kFrame per Sent result.
    ASSERT_EQ(stream.received.size(), sent.size() * kFrame);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const Bytes got(stream.received.begin() + static_cast<long>(i * kFrame),
                        stream.received.begin() + static_cast<long>((i + 1) * kFrame));
        ASSERT_EQ(got, frameOf(static_cast<std::uint8_t>(sent[i]))) << "frame " << i;
    }
}

} // namespace
