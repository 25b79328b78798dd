#include "channel/audio/CaptureFrameQueue.h"
#include "channel/audio/CaptureReactor.h"
#include "channel/audio/GateToSkypeSound.h"
#include "channel/audio/SkypeToGateSound.h"
#include "engine/media/MediaRegistry.h"

#include "AudioTestTools.h"
#include "support/ToneAnalysis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <type_traits>

namespace {

using audiotest::Bytes;
using audiotest::kFramePoll;
using audiotest::LoopbackAudioClient;
using audiotest::Samples;
using testsupport::kPatience;
using testsupport::waitUntil;
using MTObjects::THolder;

constexpr std::size_t kOddChunks[] = {1, 161, 319, 641};

// The 16 kHz stream a Write of `in8k` produces, worked out sample by sample: each sample, then the mean of it
// and the next (toward zero), and the last sample of the Write repeated.
Samples expectedUpsampled(const Samples& in8k)
{
    Samples out;
    for (std::size_t i = 0; i < in8k.size(); ++i) {
        const int next = i + 1 < in8k.size() ? in8k[i + 1] : in8k[i];
        out.push_back(in8k[i]);
        out.push_back(static_cast<std::int16_t>((in8k[i] + next) / 2));
    }
    return out;
}

Samples expectedHalved(const Samples& in16k)
{
    Samples out;
    for (std::size_t i = 0; i + 1 < in16k.size(); i += 2) {
        out.push_back(static_cast<std::int16_t>((in16k[i] + in16k[i + 1]) / 2));
    }
    return out;
}

Samples randomSamples(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(-32768, 32767);
    Samples out(count);
    for (auto& s : out) {
        s = static_cast<std::int16_t>(value(random));
    }
    return out;
}

template <typename Bridge>
Bridge* newBridge()
{
    if constexpr (std::is_same_v<Bridge, CGateToSkypeSound>) {
        // These tests feed audio as fast as the client takes it: the player's clock moves a frame at each
        // look, so that its real-time pace lets every frame pass.
        return new Bridge([now = std::chrono::steady_clock::time_point()]() mutable {
            return now += std::chrono::milliseconds(20);
        });
    } else {
        return new Bridge;
    }
}

template <class Bridge>
THolder<Bridge> unmutedBridge()
{
    THolder<Bridge> bridge(newBridge<Bridge>());
    bridge->setMuteFlag(0);
    return bridge;
}

// A player bridge with its client connected and accepted.
struct PlayerPair {
    THolder<CGateToSkypeSound> bridge = unmutedBridge<CGateToSkypeSound>();
    LoopbackAudioClient client{bridge->port()};
    PlayerPair() { EXPECT_TRUE(waitUntil([&] { return bridge->hasConnection(); }, kPatience, kFramePoll)); }

    // Writes `audio` `writeMs` at a time, the client taking each 20 ms frame as it comes with reads of at
    // most `chunk` bytes, the way a client that keeps up would; returns what the client received.
    Samples playThrough(const Samples& audio, int writeMs, std::size_t chunk)
    {
        const std::size_t perWrite = static_cast<std::size_t>(writeMs) * 8;
        Bytes all;
        Bytes piece;
        std::size_t written = 0;
        for (std::size_t at = 0; at + perWrite <= audio.size(); at += perWrite) {
            EXPECT_EQ(bridge->Write(audio.data() + at, writeMs, 0), static_cast<int>(perWrite) * 2);
            written += perWrite;
            const std::size_t due = written / 160 * 640; // whole 20 ms frames
            if (due > all.size()) {
                EXPECT_TRUE(client.receiveExactly(due - all.size(), chunk, piece));
                all.insert(all.end(), piece.begin(), piece.end());
            }
        }
        return audiotest::fromWire(all);
    }
};

struct CapturePair {
    THolder<CSkypeToGateSound> bridge = unmutedBridge<CSkypeToGateSound>();
    LoopbackAudioClient client{bridge->port()};
    CapturePair() { EXPECT_TRUE(waitUntil([&] { return bridge->hasConnection(); }, kPatience, kFramePoll)); }

    // Sends the client's audio in pieces of `chunk` bytes and reads it back `readMs` at a time, reading as
    // soon as the bridge holds enough: the engine never waits, so neither does this.
    Samples passThrough(const Bytes& wire, std::size_t chunk, int readMs)
    {
        const int perRead = readMs * 8;
        Samples out;
        Samples packet(static_cast<std::size_t>(perRead));
        std::size_t sent = 0;
        std::size_t delivered = 0; // 8 kHz samples the bridge has had in complete frames
        while (sent < wire.size()) {
            const std::size_t piece = std::min(chunk, wire.size() - sent);
            EXPECT_TRUE(client.sendChunked(wire.data() + sent, piece, piece));
            sent += piece;
            const std::size_t complete = sent / 640 * 160;
            while (complete - delivered >= static_cast<std::size_t>(perRead)) {
                const int waiting = static_cast<int>(complete - delivered);
                EXPECT_TRUE(waitUntil([&] { return bridge->queuedSamples() >= waiting; }, kPatience, kFramePoll));
                EXPECT_EQ(bridge->Read(packet.data(), readMs, 0), perRead * 2);
                out.insert(out.end(), packet.begin(), packet.end());
                delivered += static_cast<std::size_t>(perRead);
            }
        }
        return out;
    }
};

TEST(PlayerBridgeThreads, OddReadSizesGetTheExactStream)
{
    for (const std::size_t chunk : kOddChunks) {
        SCOPED_TRACE(chunk);
        PlayerPair pair;
        const Samples audio = randomSamples(160 * 25, static_cast<unsigned>(chunk));
        Samples expected;
        for (std::size_t at = 0; at < audio.size(); at += 160) {
            const Samples up = expectedUpsampled(
                Samples(audio.begin() + static_cast<long>(at), audio.begin() + static_cast<long>(at) + 160));
            expected.insert(expected.end(), up.begin(), up.end());
        }
        EXPECT_EQ(pair.playThrough(audio, 20, chunk), expected);
    }
}

TEST(CaptureBridgeThreads, OddSendSizesDeliverTheExactStream)
{
    for (const std::size_t chunk : kOddChunks) {
        SCOPED_TRACE(chunk);
        CapturePair pair;
        const Samples audio = randomSamples(320 * 25, static_cast<unsigned>(chunk) + 100);
        const Samples got = pair.passThrough(audiotest::toWire(audio), chunk, 20);
        EXPECT_EQ(got, expectedHalved(audio));
    }
}

// A 1 kHz tone at amplitude `amplitude` must come out at 1 kHz, at the same level (within half a dB), and
// clean: the 1 kHz component carries nearly all the power.
void expectCleanTone(const Samples& audio, double rate, double amplitude)
{
    const double at1k = mediatest::ToneAmplitude(audio, 1000.0, rate);
    EXPECT_NEAR(mediatest::Decibels(at1k / amplitude), 0.0, 0.5) << "amplitude at 1 kHz: " << at1k;
    EXPECT_GT(at1k * at1k / 2.0 / std::pow(mediatest::Rms(audio), 2), 0.97);
    for (const double other : {500.0, 900.0, 1100.0, 2000.0}) {
        EXPECT_LT(mediatest::ToneAmplitude(audio, other, rate), amplitude * 0.05) << other << " Hz";
    }
}

TEST(PlayerBridgeThreads, AToneReachesTheClientAtItsFrequencyAndLevel)
{
    for (const std::size_t chunk : kOddChunks) {
        SCOPED_TRACE(chunk);
        PlayerPair pair;
        const Samples got = pair.playThrough(audiotest::sine(1000.0, 8000.0, 10000.0, 8000), 20, chunk);
        ASSERT_EQ(got.size(), 16000u);
        expectCleanTone(got, 16000.0, 10000.0);
    }
}

TEST(CaptureBridgeThreads, AToneFromTheClientReachesTheEngineAtItsFrequencyAndLevel)
{
    for (const std::size_t chunk : kOddChunks) {
        SCOPED_TRACE(chunk);
        CapturePair pair;
        const Samples tone = audiotest::sine(1000.0, 16000.0, 10000.0, 16000);
        const Samples got = pair.passThrough(audiotest::toWire(tone), chunk, 20);
        ASSERT_EQ(got.size(), 8000u);
        expectCleanTone(got, 8000.0, 10000.0);
    }
}

TEST(PlayerBridgeThreads, PacketTimesOfTenMsMultiplesAreReframedToTwentyMs)
{
    for (const int ms : {10, 30, 40, 60}) {
        SCOPED_TRACE(ms);
        PlayerPair pair;
        const std::size_t perWrite = static_cast<std::size_t>(ms) * 8;
        const Samples audio = randomSamples(perWrite * 12, static_cast<unsigned>(ms));
        Samples expected;
        for (std::size_t at = 0; at < audio.size(); at += perWrite) {
            const Samples up = expectedUpsampled(Samples(audio.begin() + static_cast<long>(at),
                                                         audio.begin() + static_cast<long>(at + perWrite)));
            expected.insert(expected.end(), up.begin(), up.end());
        }
        // 12 writes of any of these lengths make whole 20 ms frames: nothing is left over at the end.
        EXPECT_EQ(pair.playThrough(audio, ms, 641), expected);
    }
}

TEST(CaptureBridgeThreads, PacketTimesOfTenMsMultiplesAreReframedFromTwentyMs)
{
    for (const int ms : {10, 30, 40, 60}) {
        SCOPED_TRACE(ms);
        CapturePair pair;
        const Samples audio = randomSamples(320 * 24, static_cast<unsigned>(ms) + 7);
        const Samples got = pair.passThrough(audiotest::toWire(audio), 640, ms);
        const Samples all = expectedHalved(audio);
        ASSERT_EQ(got.size() % static_cast<std::size_t>(ms * 8), 0u);
        EXPECT_EQ(got, Samples(all.begin(), all.begin() + static_cast<long>(got.size())));
        EXPECT_GE(got.size() + static_cast<std::size_t>(ms * 8), all.size());
    }
}

TEST(AudioBridgeThreads, OtherLengthsAndMutedBridgesMoveNothing)
{
    PlayerPair player;
    CapturePair capture;
    const Samples marker(160, 1234);
    Samples packet(480, 77);

    struct Case {
        const char* name;
        int ms;
        int muted;
    };
    const std::vector<Case> cases = {
        {"muted", 20, 1}, {"muted, 30 ms", 30, 1}, {"25 ms", 25, 0}, {"0 ms", 0, 0}, {"-20 ms", -20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        player.bridge->setMuteFlag(c.muted);
        capture.bridge->setMuteFlag(c.muted);
        const Samples loud(480, 9999);
        EXPECT_EQ(player.bridge->Write(loud.data(), c.ms, 0), 0);
        EXPECT_EQ(capture.bridge->Read(packet.data(), c.ms, 0), 0);
        EXPECT_EQ(packet, Samples(480, 77)) << "the buffer is left untouched";
    }
    // Nothing of the refused writes reached the client: the first thing it gets is the marker.
    player.bridge->setMuteFlag(0);
    ASSERT_EQ(player.bridge->Write(marker.data(), 20, 0), 320);
    Bytes received;
    ASSERT_TRUE(player.client.receiveExactly(640, 640, received));
    EXPECT_EQ(audiotest::fromWire(received), Samples(320, 1234));
}

TEST(CaptureBridgeThreads, UnmutingKeepsOnlyTheNewestOfWhatArrivedWhileMuted)
{
    CapturePair pair;
    // 100 ms each, below the queue's capacity together, so that a count tells when all of it is in.
    const Samples before = randomSamples(160 * 10, 7);
    const Samples held = randomSamples(160 * 10, 8);
    const Bytes beforeWire = audiotest::toWire(before);
    const Bytes heldWire = audiotest::toWire(held);
    const int each = static_cast<int>(before.size() / 2);

    // Unmuting a bridge that is not muted leaves its audio alone.
    ASSERT_TRUE(pair.client.sendChunked(beforeWire.data(), beforeWire.size(), 640));
    ASSERT_TRUE(waitUntil([&] { return pair.bridge->queuedSamples() == each; }, kPatience, kFramePoll));
    pair.bridge->setMuteFlag(0);
    EXPECT_EQ(pair.bridge->queuedSamples(), each);

    // What the client said while the call was held: only the standing delay's worth of the newest is kept.
    pair.bridge->setMuteFlag(1);
    ASSERT_TRUE(pair.client.sendChunked(heldWire.data(), heldWire.size(), 640));
    ASSERT_TRUE(waitUntil([&] { return pair.bridge->queuedSamples() == 2 * each; }, kPatience, kFramePoll));
    pair.bridge->setMuteFlag(0);
    ASSERT_EQ(pair.bridge->queuedSamples(), CCaptureFrameQueue::kTargetSamples);
    Samples packet(160);
    ASSERT_EQ(pair.bridge->Read(packet.data(), 20, 0), 320);
    const Samples heldHalved = expectedHalved(held);
    const auto target = static_cast<std::ptrdiff_t>(CCaptureFrameQueue::kTargetSamples);
    EXPECT_EQ(packet, Samples(heldHalved.end() - target, heldHalved.end() - target + 160))
        << "the newest, oldest first";
}

TEST(AudioBridgeThreads, BridgesStartMutedAndListenOnLoopback)
{
    THolder<CGateToSkypeSound> player(new CGateToSkypeSound);
    THolder<CSkypeToGateSound> capture(new CSkypeToGateSound);
    EXPECT_EQ(player->muteFlag(), 1);
    EXPECT_EQ(capture->muteFlag(), 1);
    EXPECT_TRUE(player->IsObjectValid());
    ASSERT_GT(player->port(), 0);
    ASSERT_GT(capture->port(), 0);
    EXPECT_NE(player->port(), capture->port());

    LoopbackAudioClient client(player->port());
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    ASSERT_EQ(getpeername(client.fd(), reinterpret_cast<sockaddr*>(&peer), &size), 0);
    EXPECT_EQ(ntohl(peer.sin_addr.s_addr), INADDR_LOOPBACK);
}

TEST(CaptureBridgeThreads, ReadBeforeTheClientConnectsIsSilence)
{
    THolder<CSkypeToGateSound> capture = unmutedBridge<CSkypeToGateSound>();
    Samples packet(160, 77);
    EXPECT_EQ(capture->Read(packet.data(), 20, 0), 320);
    EXPECT_EQ(packet, Samples(160, 0));
}

TEST(AudioBridgeThreads, ASecondConnectionIsClosedAtOnceEvenAfterTheFirstEnded)
{
    CapturePair capture;
    PlayerPair player;
    for (const int port : {capture.bridge->port(), player.bridge->port()}) {
        LoopbackAudioClient second(port);
        EXPECT_TRUE(second.waitClosedByPeer());
    }
    capture.client.closeNow();
    player.client.closeNow();
    for (const int port : {capture.bridge->port(), player.bridge->port()}) {
        LoopbackAudioClient late(port);
        EXPECT_TRUE(late.waitClosedByPeer());
    }
}

TEST(CaptureBridgeThreads, AClientThatDisconnectsYieldsSilenceNotALoop)
{
    for (const int ms : {20, 30}) {
        SCOPED_TRACE(ms);
        CapturePair pair;
        const Samples tone = audiotest::sine(1000.0, 16000.0, 8000.0, 640);
        const Bytes wire = audiotest::toWire(tone);
        ASSERT_TRUE(pair.client.sendChunked(wire.data(), wire.size(), 161));
        ASSERT_TRUE(waitUntil([&] { return pair.bridge->queuedSamples() == 320; }, kPatience, kFramePoll));
        pair.client.closeNow();

        Samples out;
        Samples packet(static_cast<std::size_t>(ms * 8));
        for (int i = 0; i < 40; ++i) {
            ASSERT_EQ(pair.bridge->Read(packet.data(), ms, 0), ms * 16);
            out.insert(out.end(), packet.begin(), packet.end());
        }
        // 40 ms of audio, the last 20 ms of it repeated for no more than 60 ms, then nothing but silence.
        const Samples received = expectedHalved(tone);
        const std::size_t repeatEnd = 320 + 480;
        EXPECT_EQ(Samples(out.begin(), out.begin() + 320), received);
        for (std::size_t i = 320; i < repeatEnd; ++i) {
            ASSERT_EQ(out[i], received[160 + (i - 320) % 160]) << i;
        }
        EXPECT_EQ(Samples(out.begin() + static_cast<long>(repeatEnd), out.end()), Samples(out.size() - repeatEnd, 0));
    }
}

int threadsOfThisProcess()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// A thread per client connection woke once per frame of each call; the capture bridges' clients are all read
// by one thread, which the process starts with its first connection.
TEST(CaptureBridgeThreads, ClientsOfManyBridgesAreReadWithoutAThreadEach)
{
    constexpr int kBridges = 8;
    std::vector<THolder<CSkypeToGateSound>> bridges;
    for (int i = 0; i < kBridges; ++i) {
        bridges.push_back(unmutedBridge<CSkypeToGateSound>());
    }
    const int before = threadsOfThisProcess();
    std::vector<std::unique_ptr<LoopbackAudioClient>> clients;
    const Bytes frame = audiotest::toWire(Samples(320, 1200));
    for (const auto& bridge : bridges) {
        clients.push_back(std::make_unique<LoopbackAudioClient>(bridge->port()));
        ASSERT_TRUE(clients.back()->sendChunked(frame.data(), frame.size(), 640));
    }
    for (const auto& bridge : bridges) {
        ASSERT_TRUE(waitUntil([&] { return bridge->queuedSamples() == 160; }, kPatience, kFramePoll));
        Samples packet(160);
        ASSERT_EQ(bridge->Read(packet.data(), 20, 0), 320);
        EXPECT_EQ(packet, Samples(160, 1200));
    }
    EXPECT_LE(threadsOfThisProcess() - before, 1);
}

// While the media engine receives, its RTP thread reads the clients too, so no thread wakes for them alone;
// when the engine stops receiving, a thread of the reactor's own takes over and still sees a client's end.
TEST(CaptureBridgeThreads, TheEnginesReceiveThreadReadsTheClientsWhileItRuns)
{
    ASSERT_TRUE(GlobalMediaRegistry().StartReceiving());
    THolder<CSkypeToGateSound> bridge = unmutedBridge<CSkypeToGateSound>();
    const int before = threadsOfThisProcess();
    LoopbackAudioClient client(bridge->port());
    ASSERT_TRUE(waitUntil([&] { return bridge->hasConnection(); }, kPatience, kFramePoll));
    const Bytes frames = audiotest::toWire(Samples(640, 900));
    ASSERT_TRUE(client.sendChunked(frames.data(), frames.size(), 640));
    ASSERT_TRUE(waitUntil([&] { return bridge->queuedSamples() == 320; }, kPatience, kFramePoll));
    EXPECT_LE(threadsOfThisProcess(), before);

    GlobalMediaRegistry().StopReceiving();
    ASSERT_EQ(shutdown(client.fd(), SHUT_WR), 0);
    EXPECT_TRUE(client.waitClosedByPeer());
    Samples packet(160);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(bridge->Read(packet.data(), 20, 0), 320);
        EXPECT_EQ(packet, Samples(160, 900)) << "what came before the end is still delivered";
    }
}

// Holds the process's capture reactor inside a reader of its own until released, as a reactor thread that the
// scheduler of a loaded machine keeps waiting would stand.
class ReactorHolder final : private CCaptureReactor::Reader {
public:
    ReactorHolder()
    {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) {
            ADD_FAILURE() << "socketpair: " << errno;
            return;
        }
        token_ = CCaptureReactor::instance().add(fds_[0], this);
        EXPECT_NE(token_, 0u);
        EXPECT_EQ(send(fds_[1], "x", 1, MSG_NOSIGNAL), 1);
        EXPECT_TRUE(waitUntil([&] { return holding_.load(); }, kPatience, kFramePoll));
    }
    ~ReactorHolder()
    {
        release();
        if (token_ != 0) {
            CCaptureReactor::instance().remove(token_);
        }
        for (const int fd : fds_) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    ReactorHolder(const ReactorHolder&) = delete;
    ReactorHolder& operator=(const ReactorHolder&) = delete;

    void release()
    {
        {
            std::lock_guard guard(lock_);
            released_ = true;
        }
        wake_.notify_all();
    }

private:
    bool onReadable(int fd) override
    {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT);
        holding_ = true;
        std::unique_lock guard(lock_);
        wake_.wait(guard, [&] { return released_; });
        return true;
    }
    void onEnded() override {}

    int fds_[2] = {-1, -1};
    std::uint64_t token_ = 0;
    std::atomic<bool> holding_{false};
    std::mutex lock_;
    std::condition_variable wake_;
    bool released_ = false;
};

// A send tick held up beyond what the engine makes up for skips the slots it missed: the audio queued for them
// is stale, and only the standing delay's worth of the newest is kept, as after a hold.
TEST(CaptureBridgeThreads, SkippedSlotsLeaveOnlyTheNewestAudio)
{
    CapturePair pair;
    const Samples sent = randomSamples(160 * 20, 9);
    const Bytes wire = audiotest::toWire(sent);
    const int each = static_cast<int>(sent.size() / 2);
    ASSERT_TRUE(pair.client.sendChunked(wire.data(), wire.size(), 640));
    ASSERT_TRUE(waitUntil([&] { return pair.bridge->queuedSamples() == each; }, kPatience, kFramePoll));
    pair.bridge->setMuteFlag(0);
    const Samples halved = expectedHalved(sent);

    Samples packet(160);
    ASSERT_EQ(pair.bridge->Read(packet.data(), 20, 1000), 320);
    ASSERT_EQ(pair.bridge->Read(packet.data(), 20, 1020), 320);
    EXPECT_EQ(pair.bridge->queuedSamples(), each - 320) << "consecutive slots drop nothing";
    EXPECT_EQ(packet, Samples(halved.begin() + 160, halved.begin() + 320));

    ASSERT_EQ(pair.bridge->Read(packet.data(), 20, 1100), 320);
    const auto target = static_cast<std::ptrdiff_t>(CCaptureFrameQueue::kTargetSamples);
    EXPECT_EQ(packet, Samples(halved.end() - target, halved.end() - target + 160)) << "the newest, oldest first";
    EXPECT_EQ(pair.bridge->queuedSamples(), CCaptureFrameQueue::kTargetSamples - 160);
}

// The client's audio that has reached the socket is the engine's on its next read, even while the reactor
// thread is held up: neither repeated nor replaced with silence.
TEST(CaptureBridgeThreads, AudioThatHasArrivedIsReadWhileTheReactorIsHeldUp)
{
    CapturePair pair;
    const Samples tone = audiotest::sine(1000.0, 16000.0, 8000.0, 320 * 11);
    const Bytes wire = audiotest::toWire(tone);
    ASSERT_TRUE(pair.client.sendChunked(wire.data(), 640, 640));
    ASSERT_TRUE(waitUntil([&] { return pair.bridge->queuedSamples() == 160; }, kPatience, kFramePoll));

    ReactorHolder holder;
    ASSERT_TRUE(pair.client.sendChunked(wire.data() + 640, wire.size() - 640, 640));
    Samples out;
    Samples packet(160);
    for (int i = 0; i < 11; ++i) {
        ASSERT_EQ(pair.bridge->Read(packet.data(), 20, 0), 320);
        out.insert(out.end(), packet.begin(), packet.end());
    }
    holder.release();
    EXPECT_EQ(out, expectedHalved(tone));
}

// Each frame filled with one value that numbers it, so that any loss of alignment or order shows.
Samples numberedFrame(int number)
{
    return Samples(160, static_cast<std::int16_t>(number));
}

// Frames as the client saw them: each whole 640-byte frame must be one value; returns their numbers.
std::vector<int> frameNumbers(const Bytes& received)
{
    EXPECT_EQ(received.size() % 640, 0u) << "the stream ends inside a frame";
    std::vector<int> numbers;
    const Samples samples = audiotest::fromWire(received);
    for (std::size_t at = 0; at + 320 <= samples.size(); at += 320) {
        const Samples frame(samples.begin() + static_cast<long>(at), samples.begin() + static_cast<long>(at) + 320);
        EXPECT_EQ(frame, Samples(320, frame[0])) << "frame " << numbers.size() << " is not whole";
        numbers.push_back(frame[0]);
    }
    return numbers;
}

// Reads everything a client gets, on a thread of its own, until it is destroyed.
class StreamCollector {
public:
    explicit StreamCollector(LoopbackAudioClient& client) : client_(client), thread_([this] { run(); }) {}
    ~StreamCollector()
    {
        stop_.store(true);
        thread_.join();
    }
    StreamCollector(const StreamCollector&) = delete;
    StreamCollector& operator=(const StreamCollector&) = delete;

    Bytes bytes()
    {
        std::lock_guard guard(lock_);
        return bytes_;
    }
    std::size_t size()
    {
        std::lock_guard guard(lock_);
        return bytes_.size();
    }
    // The number of the last frame when the stream ends on a frame boundary, else -1.
    int lastWholeFrame()
    {
        std::lock_guard guard(lock_);
        if (bytes_.empty() || bytes_.size() % 640 != 0) {
            return -1;
        }
        return skypeaudio::decodeSample(&bytes_[bytes_.size() - 2]);
    }

private:
    void run()
    {
        std::uint8_t buffer[4096];
        while (!stop_.load()) {
            pollfd p{client_.fd(), POLLIN, 0};
            if (poll(&p, 1, 20) != 1) {
                continue;
            }
            const ssize_t got = recv(client_.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0) {
                return;
            }
            if (got > 0) {
                std::lock_guard guard(lock_);
                bytes_.insert(bytes_.end(), buffer, buffer + got);
            }
        }
    }

    LoopbackAudioClient& client_;
    std::mutex lock_;
    Bytes bytes_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(PlayerBridgeThreads, AClientThatStopsReadingStallsNoOtherCall)
{
    constexpr int kFrames = 3000; // a minute of audio, far beyond what the sockets hold
    PlayerPair stalled;
    PlayerPair listening;
    {
        StreamCollector listener(listening.client);
        // One receive thread serves both calls, as in the engine. Each frame to the listening client is
        // awaited, so that it never falls behind itself; the stalled client's socket fills up long before the
        // end, and every Write must still return at once.
        for (int frame = 1; frame <= kFrames; ++frame) {
            const Samples audio = numberedFrame(frame);
            ASSERT_EQ(stalled.bridge->Write(audio.data(), 20, 0), 320);
            ASSERT_EQ(listening.bridge->Write(audio.data(), 20, 0), 320);
            ASSERT_TRUE(waitUntil([&] { return listener.lastWholeFrame() == frame; }, kPatience, kFramePoll));
        }
        std::vector<int> everyFrame(kFrames);
        for (int i = 0; i < kFrames; ++i) {
            everyFrame[static_cast<std::size_t>(i)] = i + 1;
        }
        EXPECT_EQ(frameNumbers(listener.bytes()), everyFrame);
        EXPECT_EQ(listening.bridge->droppedFrames(), 0u);
    }
    EXPECT_GT(stalled.bridge->droppedFrames(), 0u);

    // The stalled client reads again: frames written from now on reach it once its backlog is gone (the
    // frames written while it still drains may be dropped), and then every frame arrives.
    StreamCollector late(stalled.client);
    int frame = kFrames;
    ASSERT_TRUE(waitUntil([&] {
        const Samples audio = numberedFrame(++frame);
        EXPECT_EQ(stalled.bridge->Write(audio.data(), 20, 0), 320);
        return late.lastWholeFrame() > kFrames;
    }, kPatience, kFramePoll));
    ASSERT_TRUE(waitUntil([&] { return late.lastWholeFrame() == frame; }, kPatience, kFramePoll));
    for (int i = 0; i < 10; ++i) {
        const Samples audio = numberedFrame(++frame);
        ASSERT_EQ(stalled.bridge->Write(audio.data(), 20, 0), 320);
        ASSERT_TRUE(waitUntil([&] { return late.lastWholeFrame() == frame; }, kPatience, kFramePoll));
    }

    // Whole frames in order throughout: a frame that went out in part was finished before the next one.
    const std::vector<int> numbers = frameNumbers(late.bytes());
    ASSERT_GT(numbers.size(), 11u);
    EXPECT_EQ(numbers.front(), 1);
    for (std::size_t i = 1; i < numbers.size(); ++i) {
        ASSERT_LT(numbers[i - 1], numbers[i]) << i;
    }
    EXPECT_LT(numbers.size(), static_cast<std::size_t>(frame)) << "some frames were dropped, not queued";
    const std::vector<int> tail(numbers.end() - 10, numbers.end());
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(tail[static_cast<std::size_t>(i)], frame - 9 + i);
    }
}

// A flood from the PBX (10 s at 10,000 packets a second) reaches the client at real time at most, one frame
// each 20 ms and a short burst; the rest is dropped and counted, so no delay builds up. Audio at the
// stream's own pace afterwards passes whole. On the steady clock, as in a call.
TEST(PlayerBridgeThreads, AudioFasterThanRealTimeIsDroppedNotQueued)
{
    using namespace std::chrono;
    THolder<CGateToSkypeSound> bridge(new CGateToSkypeSound);
    bridge->setMuteFlag(0);
    LoopbackAudioClient client(bridge->port());
    ASSERT_TRUE(waitUntil([&] { return bridge->hasConnection(); }, kPatience, kFramePoll));
    StreamCollector collector(client);

    constexpr auto kFlood = seconds(10);
    constexpr auto kPacketGap = microseconds(100);
    const auto start = steady_clock::now();
    int written = 0;
    for (auto next = start; next < start + kFlood; next += kPacketGap) {
        std::this_thread::sleep_until(next);
        const Samples audio = numberedFrame(++written);
        ASSERT_EQ(bridge->Write(audio.data(), 20, 0), 320);
    }
    const double seconds = duration<double>(steady_clock::now() - start).count();
    const std::size_t sent = static_cast<std::size_t>(written) - bridge->pacedOutFrames() - bridge->droppedFrames();
    ASSERT_TRUE(waitUntil([&] { return collector.bytes().size() == sent * 640; }, kPatience, kFramePoll))
        << collector.bytes().size() << " bytes for " << sent << " frames";
    const std::size_t received = sent;
    // Real time plus a frame a second; and not much less than real time.
    EXPECT_LE(received, static_cast<std::size_t>(seconds * (50 + 1)));
    EXPECT_GE(received, static_cast<std::size_t>(seconds * 50 * 0.8));

    // Then a stream at real time: every frame arrives.
    const std::size_t before = received;
    const auto paced = bridge->pacedOutFrames();
    for (int frame = 0; frame < 50; ++frame) {
        std::this_thread::sleep_for(milliseconds(20));
        const Samples audio = numberedFrame(++written);
        ASSERT_EQ(bridge->Write(audio.data(), 20, 0), 320);
    }
    EXPECT_TRUE(waitUntil([&] { return collector.bytes().size() / 640 == before + 50; }, kPatience, kFramePoll));
    EXPECT_EQ(bridge->pacedOutFrames(), paced);
}

TEST(PlayerBridgeThreads, WritingToAClientThatLeftIsHarmless)
{
    // A send to a closed connection must neither raise SIGPIPE (which would end this test program) nor fail
    // the Write.
    PlayerPair pair;
    pair.client.closeNow();
    const Samples audio = numberedFrame(5);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(pair.bridge->Write(audio.data(), 20, 0), 320);
    }
}

TEST(AudioBridgeThreads, ReleasingABridgeEndsItsClientAndFreesItsPort)
{
    for (const bool capture : {true, false}) {
        SCOPED_TRACE(capture ? "capture" : "player");
        THolder<MTObjects::MTReferencedTypeBase> bridge;
        int port = 0;
        std::function<bool()> connected;
        if (capture) {
            THolder<CSkypeToGateSound> c(new CSkypeToGateSound);
            port = c->port();
            connected = [c] { return c->hasConnection(); };
            bridge = c;
        } else {
            THolder<CGateToSkypeSound> p(new CGateToSkypeSound);
            port = p->port();
            connected = [p] { return p->hasConnection(); };
            bridge = p;
        }
        // The client stays connected and silent: the bridge must not wait for it to speak or leave.
        LoopbackAudioClient client(port);
        ASSERT_TRUE(waitUntil(connected, kPatience, kFramePoll));
        connected = nullptr;
        bridge = THolder<MTObjects::MTReferencedTypeBase>();
        EXPECT_TRUE(client.waitClosedByPeer());
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_NE(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }
}

} // namespace

namespace {

// Many calls at once, each thread doing what its counterpart in the gateway does: the RTP receive thread
// writes every player, the media timer reads every capture and asks for digits, the dialog thread mutes and
// unmutes, and each call's client connects, talks, listens and (for half the calls) leaves early. Calls end
// while their clients are still connected.
TEST(AudioBridgeThreads, ManyCallsAtOnceStayConsistent)
{
    constexpr int kCalls = 6;
    constexpr int kRounds = 400;
    struct Call {
        THolder<CGateToSkypeSound> player = unmutedBridge<CGateToSkypeSound>();
        THolder<CSkypeToGateSound> capture = unmutedBridge<CSkypeToGateSound>();
        Bytes heard;
    };
    std::vector<Call> calls(kCalls);
    std::atomic<int> spoken{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kCalls; ++c) {
        clients.emplace_back([&call = calls[static_cast<std::size_t>(c)], &spoken, c] {
            LoopbackAudioClient speaker(call.capture->port());
            LoopbackAudioClient listener(call.player->port());
            const Bytes voice = audiotest::toWire(Samples(320 * 50, static_cast<std::int16_t>(1000 + c)));
            EXPECT_TRUE(speaker.sendChunked(voice.data(), voice.size(), 319));
            ++spoken;
            if (c % 2 == 1) {
                speaker.closeNow();
                listener.closeNow();
                return;
            }
            // Listen until the call ends and the bridge closes the connection.
            std::uint8_t buffer[4096];
            for (;;) {
                pollfd p{listener.fd(), POLLIN, 0};
                if (poll(&p, 1, 60000) != 1) {
                    ADD_FAILURE() << "the player's connection was never closed";
                    return;
                }
                const ssize_t got = recv(listener.fd(), buffer, sizeof buffer, 0);
                if (got <= 0) {
                    return;
                }
                call.heard.insert(call.heard.end(), buffer, buffer + got);
            }
        });
    }

    // Every client is connected and has spoken before the calls may end.
    EXPECT_TRUE(waitUntil([&] { return spoken.load() == kCalls; }, kPatience, kFramePoll));

    std::thread receiveThread([&] {
        for (int round = 1; round <= kRounds; ++round) {
            const Samples audio = numberedFrame(round);
            for (Call& call : calls) {
                const int taken = call.player->Write(audio.data(), 20, 0);
                EXPECT_TRUE(taken == 320 || taken == 0) << taken;
            }
            std::this_thread::yield();
        }
    });
    std::thread timerThread([&] {
        Samples packet(240);
        for (int round = 0; round < kRounds; ++round) {
            for (Call& call : calls) {
                if (round % 50 == 0) {
                    call.capture->StartTone(round % 16);
                } else if (round % 50 == 10) {
                    call.capture->StopTone();
                }
                const int ms = round % 3 == 0 ? 30 : 20;
                const int got = call.capture->Read(packet.data(), ms, 0);
                EXPECT_TRUE(got == ms * 16 || got == 0) << got;
            }
            std::this_thread::yield();
        }
    });
    std::thread dialogThread([&] {
        for (int round = 0; round < kRounds; ++round) {
            Call& call = calls[static_cast<std::size_t>(round) % calls.size()];
            call.player->setMuteFlag(round % 4 == 0);
            call.capture->setMuteFlag(round % 4 == 0);
            std::this_thread::yield();
        }
    });
    receiveThread.join();
    timerThread.join();
    dialogThread.join();

    for (Call& call : calls) {
        call.player = THolder<CGateToSkypeSound>();
        call.capture = THolder<CSkypeToGateSound>();
    }
    for (std::thread& client : clients) {
        client.join();
    }
    for (int c = 0; c < kCalls; c += 2) {
        SCOPED_TRACE(c);
        // Whatever a listening client heard is whole frames in order; only the last one may be cut short,
        // by the end of the call.
        Bytes heard = calls[static_cast<std::size_t>(c)].heard;
        heard.resize(heard.size() / 640 * 640);
        const std::vector<int> numbers = frameNumbers(heard);
        for (std::size_t i = 1; i < numbers.size(); ++i) {
            ASSERT_LT(numbers[i - 1], numbers[i]) << i;
        }
    }
}

} // namespace
