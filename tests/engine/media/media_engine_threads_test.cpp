// The media machinery with its threads running: the media timer drives the send ticks and the
// receive threads deliver packets. Nothing here measures time: the tests count packets and samples
// and wait with generous limits that only end a failing run.

#include "MediaThreadsFixture.h"
#include "PcapReader.h"
#include "RtpTestPackets.h"
#include "support/ToneAnalysis.h"
#include "support/WaitUntil.h"
#include "UdpPeer.h"
#include "engine/media/MediaEngine.h"
#include "engine/media/MediaTimer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace {

using namespace mediatest;
using testsupport::waitUntil;

class MediaEngineThreads : public MediaThreadsFixture {};

// What one direction of a call carried: every packet the sender read from its capture arrived,
// in order, each of the packet time, at the receiver's timeline position.
void ExpectCompleteStream(ToneCapture& capture, RecordingPlayer& player, int ptime)
{
    const auto reads = capture.Reads();
    // Waits until the player has had at least as many writes as the capture had reads; the limit
    // only ends a failing run.
    ASSERT_TRUE(waitUntil([&] { return player.Writes().size() >= reads.size(); }));
    const auto writes = player.Writes();
    // Checked after the wait, so this also catches extra writes such as a repeated packet.
    ASSERT_EQ(writes.size(), reads.size());
    ASSERT_FALSE(reads.empty());
    for (std::size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reads[i].ms, ptime);
        EXPECT_EQ(writes[i].ms, ptime);
        // The receiver's timeline starts at 100 for the first packet. For example, reads at 5000
        // and 5030 must land at 100 and 130.
        EXPECT_EQ(writes[i].timestamp, reads[i].timestamp - reads[0].timestamp + 100);
    }
}

// A tone of `hz` at the amplitude 8000 (RMS 5657), within G.711's error.
void ExpectTone(const std::vector<std::int16_t>& pcm, double hz)
{
    ASSERT_GE(pcm.size(), 8000u);
    // Drops 800 samples (100 ms at 8 samples per ms) at each end, so the stream's start and stop
    // do not affect the measurements.
    const std::vector<std::int16_t> middle(pcm.begin() + 800, pcm.end() - 800);
    EXPECT_NEAR(Rms(middle), 8000.0 / std::sqrt(2.0), 8000.0 / std::sqrt(2.0) * 0.05);
    EXPECT_NEAR(ZeroCrossingHz(middle), hz, hz * 0.01);
    const double at = GoertzelPower(middle, hz);
    // The tone's Goertzel power must be over a thousand times the power at each nearby, double and
    // half frequency, and at 3000 Hz.
    for (double other : {hz * 0.5, hz * 0.8, hz * 1.25, hz * 2.0, 3000.0})
        EXPECT_GT(at, 1000.0 * GoertzelPower(middle, other)) << other << " Hz";
}

TEST_F(MediaEngineThreads, TwoCallsExchangeTonesWithoutGaps)
{
    Side a = MakeSide(1000.0);
    Side b = MakeSide(1500.0);
    // Each Negotiate sets up one direction. a to b uses PCMU in 30 ms packets and b to a uses PCMA
    // in 20 ms packets, as the checks below expect.
    Negotiate(*a.call, *b.call, "PCMU", 0, 30);
    Negotiate(*b.call, *a.call, "PCMA", 8, 20);
    a.call->StartSending();
    b.call->StartSending();
    ASSERT_TRUE(b.player->WaitForMs(2000));
    ASSERT_TRUE(a.player->WaitForMs(2000));
    a.call->StopSending();
    b.call->StopSending();

    ExpectCompleteStream(*a.capture, *b.player, 30);
    ExpectCompleteStream(*b.capture, *a.player, 20);
    ExpectTone(b.player->Pcm(), 1000.0);
    ExpectTone(a.player->Pcm(), 1500.0);
    // A single start means one continuous timeline, with no restart partway through the stream.
    EXPECT_EQ(b.player->Starts(), 1);
    EXPECT_EQ(a.player->Starts(), 1);
    a.call->Close();
    b.call->Close();
}

TEST_F(MediaEngineThreads, DigitsSentByOneCallAreReportedOnceByTheOther)
{
    Side a = MakeSide(1000.0);
    Side b = MakeSide(1000.0);
    Negotiate(*a.call, *b.call, "PCMU", 0, 20);
    a.call->StartSending();
    const std::vector<int> digits = {1, 11, 5, 10, 0};
    for (int digit : digits)
        ASSERT_TRUE(a.call->QueueDtmfRequest(digit, 100, dtmf::kModeRfc2833));
    ASSERT_TRUE(b.listener->WaitForDigits(digits.size()));
    // The end packets come three times; none of the repeats may count.
    ASSERT_TRUE(b.player->WaitForMs(1500));
    a.call->StopSending();
    const auto reported = b.listener->Digits();
    ASSERT_EQ(reported.size(), digits.size());
    for (std::size_t i = 0; i < digits.size(); ++i) {
        EXPECT_EQ(reported[i].mode, dtmf::kModeRfc2833);
        EXPECT_EQ(reported[i].event, digits[i]);
        // Every digit must be reported with 120 ms, although 100 ms was requested.
        EXPECT_EQ(reported[i].durationMs, 120);
    }
    a.call->Close();
    b.call->Close();
}

TEST_F(MediaEngineThreads, SippCapturesArriveThroughTheReceiveThread)
{
    Side b = MakeSide(1000.0);
    UdpPeer sender;
    // The call accepts packets from the sender's port with payload type 0 and its own
    // telephone-event type.
    ExpectFrom(*b.call, sender.Port(), {0, TelephoneEventPayload(*b.call)});
    for (const char* name : {"4", "star", "pound"})
        for (const auto& d : ReadPcapUdpPayloads(std::string("/usr/share/sip-tester/dtmf_2833_") + name + ".pcap"))
            ASSERT_TRUE(sender.SendTo(b.call->LocalRtpPort(), d));
    ASSERT_TRUE(b.listener->WaitForDigits(3));
    // Gives late end-packet repeats time to arrive, so a doubly counted digit would show in the
    // comparison below.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The events 4, 10 and 11 follow the capture order "4", "star", "pound"; each is expected with
    // mode 4 and 280 ms.
    const std::vector<RecordingListener::Dtmf> expected = {{4, 4, 280}, {4, 10, 280}, {4, 11, 280}};
    EXPECT_EQ(b.listener->Digits(), expected);
    b.call->Close();
}

// Each call's player checks that every sample it got carries its own call's value.
class MarkedPlayer : public RecordingPlayer {
public:
    explicit MarkedPlayer(std::int16_t mark) : expected(mark) {}
    int Write(const std::int16_t* samples, int ms, std::int64_t timestamp) override
    {
        // Each write holds `ms * 8` samples, eight per millisecond.
        for (int i = 0; i < ms * 8; ++i)
            if (samples[i] != expected)
                foreign.fetch_add(1);
        return RecordingPlayer::Write(samples, ms, timestamp);
    }
    std::atomic<int> foreign{0};

private:
    std::int16_t expected;
};

TEST_F(MediaEngineThreads, ReusedSocketNumbersNeverCrossCalls)
{
    THolder<IMSRTPCodec> pcmu = MakeCodec("PCMU", 0);
    // Decodes one PCMU byte to find the sample value a player gets from a payload filled with that
    // byte.
    auto markOf = [&](std::uint8_t code) {
        std::int16_t pcm[2] = {};
        int bytes = sizeof pcm;
        pcmu->Decode(&code, 1, pcm, &bytes);
        return pcm[0];
    };

    std::vector<THolder<MarkedPlayer>> players;
    for (int round = 0; round < 12; ++round) {
        // Each round gets its own byte, from 0x10 up to 0x10 + 11 * 9 = 0x73, so each call's
        // samples carry a different mark.
        const auto code = static_cast<std::uint8_t>(0x10 + round * 9);
        THolder<TestRtpCall> call(new TestRtpCall());
        ASSERT_TRUE(call->Init("127.0.0.1"));
        call->CodecMap().Set(0, MakeCodec("PCMU", 0));
        // The flood's port is its thread's own: the session learns it from the run of packets.
        call->SetReceivePayloadTypes({0});
        THolder<MarkedPlayer> player(new MarkedPlayer(markOf(code)));
        call->SetSoundPlayer(player);
        players.push_back(player);

        // The call's own stream keeps coming while it closes and the next call takes its numbers.
        std::atomic<bool> stop{false};
        const int port = call->LocalRtpPort();
        std::thread flood([&stop, port, code, round] {
            UdpPeer sender;
            // 0x80 is version 2 with payload type 0. The last SSRC byte is the round number, so
            // each round's stream has its own SSRC.
            std::vector<std::uint8_t> packet = {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(round)};
            packet.resize(12 + 160, code);
            for (std::uint32_t n = 0; !stop.load(); ++n) {
                // Bytes 2 and 3 carry `n` as the sequence number, so each packet in the flood is
                // new.
                packet[2] = static_cast<std::uint8_t>(n >> 8);
                packet[3] = static_cast<std::uint8_t>(n);
                packet[6] = static_cast<std::uint8_t>((n * 160) >> 8);
                sender.SendTo(port, packet);
                if (n % 8 == 7)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // At least 60 ms of this call's stream must be played before the call closes.
        ASSERT_TRUE(player->WaitForMs(60));
        call->Close();
        // The flood keeps sending for a few more milliseconds after the close, into numbers the
        // next round's call may reuse.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
        flood.join();
    }
    for (std::size_t i = 0; i < players.size(); ++i) {
        SCOPED_TRACE(i);
        // No player may get a sample other than its own call's mark, and each must have been
        // written to at least once.
        EXPECT_EQ(players[i]->foreign.load(), 0);
        EXPECT_FALSE(players[i]->Writes().empty());
    }
}

TEST_F(MediaEngineThreads, ManyCallsAreAllServed)
{
    UseTestPortRange(80);
    constexpr int kCalls = 24;
    std::vector<THolder<TestRtpCall>> calls;
    std::vector<THolder<RecordingPlayer>> players;
    UdpPeer sender;
    for (int i = 0; i < kCalls; ++i) {
        THolder<RecordingPlayer> player;
        THolder<TestRtpCall> call = OpenReceivingCall(&player, sender.Port());
        ASSERT_TRUE(call) << i;
        calls.push_back(call);
        players.push_back(player);
    }
    // Ten rounds, each giving every call one PCMU packet, with sequence `round` and timestamp 160
    // * `round`.
    for (int round = 0; round < 10; ++round)
        for (const auto& call : calls)
            ASSERT_TRUE(sender.SendTo(call->LocalRtpPort(),
                                      PcmuPacket(static_cast<std::uint16_t>(round), 160u * round, 7)));
    for (int i = 0; i < kCalls; ++i) {
        SCOPED_TRACE(i);
        // Ten packets of 160 samples, at 8 samples per millisecond, make the 200 ms each player
        // must reach.
        EXPECT_TRUE(players[static_cast<std::size_t>(i)]->WaitForMs(200));
    }
    for (const auto& call : calls)
        call->Close();
}

TEST_F(MediaEngineThreads, TheTimerPicksUpAndDropsSendingCalls)
{
    Side a = MakeSide(1000.0);
    Side b = MakeSide(1000.0);
    Negotiate(*a.call, *b.call, "PCMU", 0, 20);
    a.call->StartSending();
    // Only a is sending, so the timer must drive exactly one call.
    ASSERT_TRUE(waitUntil([&] { return GlobalMediaTimer().ActiveCount() == 1; }));
    ASSERT_TRUE(b.player->WaitForMs(200));
    a.call->StopSending();
    ASSERT_TRUE(waitUntil([&] { return GlobalMediaTimer().ActiveCount() == 0; }));
    const std::size_t reads = a.capture->Reads().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(a.capture->Reads().size(), reads) << "a stopped call gets no more ticks";
    // With no call to drive, the timer sleeps instead of ticking every 5 ms.
    const std::uint64_t ticks = GlobalMediaTimer().WakeCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Allows one wake-up in flight when the count was read.
    EXPECT_LE(GlobalMediaTimer().WakeCount(), ticks + 1);

    // A restarted stream begins a new timeline at the player.
    a.call->StartSending();
    // The restart must show up as the player's second start.
    ASSERT_TRUE(waitUntil([&] { return b.player->Starts() == 2; }));
    a.call->Close();
    b.call->Close();
    // Closing the calls must also leave the timer with no sending call.
    EXPECT_TRUE(waitUntil([&] { return GlobalMediaTimer().ActiveCount() == 0; }));
}

TEST(MediaEngineStartThreads, StartsAndStopsAgainWithCallsRegistered)
{
    UseTestPortRange();
    UdpPeer sender;
    THolder<RecordingPlayer> player;
    THolder<TestRtpCall> call = OpenReceivingCall(&player, sender.Port());
    ASSERT_TRUE(call);
    for (int cycle = 0; cycle < 4; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(StartMediaEngine());
        EXPECT_TRUE(StartMediaEngine()) << "a second start finds everything running";
        ASSERT_TRUE(sender.SendTo(call->LocalRtpPort(), PcmuPacket(1, 256u * (cycle + 1), 7)));
        // The played total must grow by 20 ms each cycle, from 20 ms after the first cycle to 80
        // ms after the fourth. So each cycle's single packet must be played even though its
        // sequence number is always 1.
        ASSERT_TRUE(player->WaitForMs(20 * (cycle + 1)));
        EXPECT_TRUE(StopMediaEngine());
        EXPECT_FALSE(StopMediaEngine()) << "nothing left to stop";
    }
    call->Close();
}

} // namespace
