// The send tick, driven directly with chosen clock values: no media threads run here.

#include "RtpTestPackets.h"
#include "SendFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace mediatest;

class RtpSend : public SendFixture {
protected:
    std::vector<ParsedRtp> Sent()
    {
        std::vector<ParsedRtp> packets;
        for (const auto& datagram : peer.Drain())
            packets.push_back(ParseRtp(datagram));
        return packets;
    }
};

TEST_F(RtpSend, OnePacketPerPacketTimeAndThreeAfterAStall)
{
    Start();
    Tick(1000); // the send clock starts here
    Tick(1019);
    EXPECT_TRUE(Sent().empty()) << "19 ms after the start the first packet time has not passed";
    Tick(1020);
    std::vector<ParsedRtp> first = Sent();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0].marker);
    EXPECT_EQ(first[0].payloadType, 0);
    EXPECT_EQ(first[0].payload.size(), 160u);

    Tick(1020 + 65); // 65 ms after the last packet's base
    std::vector<ParsedRtp> burst = Sent();
    ASSERT_EQ(burst.size(), 3u);
    std::uint16_t sequence = first[0].sequence;
    std::uint32_t timestamp = first[0].timestamp;
    for (const ParsedRtp& p : burst) {
        EXPECT_FALSE(p.marker);
        EXPECT_EQ(p.ssrc, first[0].ssrc);
        EXPECT_EQ(p.sequence, static_cast<std::uint16_t>(++sequence));
        EXPECT_EQ(p.timestamp, timestamp += 160);
    }
    const std::vector<ToneCapture::ReadCall> reads = capture->Reads();
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads[0].timestamp, 1000);
    EXPECT_EQ(reads[3].timestamp, 1060);
    EXPECT_EQ(reads[0].ms, 20);
}

// A timer held up on a loaded machine sends every slot it missed, each with its own timestamp: a skipped
// slot would be a gap in what the other side plays. Only a stall of more than a second (a stopped
// process) gives the missed slots up, as a timestamp jump.
TEST_F(RtpSend, AHeldUpTimerSendsEveryMissedSlotAndOnlyAStoppedOneSkips)
{
    Start();
    Tick(1000);
    Tick(1020);
    const ParsedRtp last = Sent().at(0);
    // Base is now 1020; 200 ms later ten slots are due.
    Tick(1220);
    std::vector<ParsedRtp> after = Sent();
    ASSERT_EQ(after.size(), 10u);
    std::uint16_t sequence = last.sequence;
    std::uint32_t timestamp = last.timestamp;
    for (const ParsedRtp& p : after) {
        EXPECT_FALSE(p.marker);
        EXPECT_EQ(p.sequence, static_cast<std::uint16_t>(++sequence));
        EXPECT_EQ(p.timestamp, timestamp += 160);
    }
    Tick(1239);
    EXPECT_TRUE(Sent().empty());

    // Base is now 1220; 2 s later the missed slots are skipped and one packet goes out.
    Tick(3220);
    after = Sent();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].sequence, static_cast<std::uint16_t>(sequence + 1));
    EXPECT_EQ(after[0].timestamp, timestamp + 100 * 160) << "the slots from 1220 to 3180 are skipped";
    EXPECT_TRUE(after[0].marker) << "packets resume after a time without any";
    // The next one follows a packet time later.
    Tick(3239);
    EXPECT_TRUE(Sent().empty());
    Tick(3240);
    std::vector<ParsedRtp> next = Sent();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_FALSE(next[0].marker);
    EXPECT_EQ(next[0].timestamp, after[0].timestamp + 160);
}

TEST_F(RtpSend, ACaptureThatComesLateDoesNotReleaseABurst)
{
    Start();
    call->RefreshSendContext(&context);
    // The context loses its capture, as if the timer had filled it before a capture was set.
    THolder<ISoundCapture> held = context.capture;
    context.capture = THolder<ISoundCapture>();
    Tick(1000);
    Tick(1500);
    Tick(3000);
    EXPECT_TRUE(Sent().empty());
    // The capture comes with the next tick: its slot goes out alone, not the two seconds without one.
    context.capture = held;
    Tick(3005);
    EXPECT_EQ(Sent().size(), 1u);
    Tick(3006);
    EXPECT_TRUE(Sent().empty());
    Tick(3020);
    EXPECT_EQ(Sent().size(), 1u);
}

// A stop and start (a hold and resume) brings a new SSRC with the marker, while the sequence number and
// the timestamp go on from the old stream's (the timestamp moved on by the pause), so that a receiver
// that looks past the SSRC does not take the new packets for late ones.
TEST_F(RtpSend, ARestartIsANewSourceWhoseNumbersGoOn)
{
    Start();
    Tick(1000);
    Tick(1021);
    const ParsedRtp before = Sent().at(0);
    call->StopSending();
    Tick(1100);
    EXPECT_TRUE(Sent().empty());
    call->StartSending();
    Tick(2000);
    Tick(2021);
    Tick(2041);
    const std::vector<ParsedRtp> after = Sent();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(after[0].marker);
    EXPECT_FALSE(after[1].marker);
    EXPECT_NE(after[0].ssrc, before.ssrc);
    EXPECT_EQ(after[1].ssrc, after[0].ssrc);
    EXPECT_EQ(after[0].sequence, static_cast<std::uint16_t>(before.sequence + 1));
    EXPECT_EQ(after[1].sequence, static_cast<std::uint16_t>(before.sequence + 2));
    EXPECT_EQ(after[0].timestamp, before.timestamp + 1000 * 8); // sent for 1000 ms and 2000 ms
    EXPECT_EQ(after[1].timestamp, after[0].timestamp + 160);
    EXPECT_EQ(capture->Starts(), 2);
    EXPECT_EQ(capture->Stops(), 1);
}

TEST_F(RtpSend, ADtmfRequestBecomesSixEventPacketsEachFollowedByAudio)
{
    Start();
    ASSERT_TRUE(call->QueueDtmfRequest(5, 100, dtmf::kModeRfc2833));
    Tick(1000);
    for (int slot = 1; slot <= 7; ++slot)
        Tick(1000 + 20 * slot + 1);
    const std::vector<ParsedRtp> sent = Sent();

    std::vector<ParsedRtp> events;
    std::vector<ParsedRtp> audio;
    for (const ParsedRtp& p : sent)
        (p.payloadType == 101 ? events : audio).push_back(p);
    ASSERT_EQ(events.size(), 8u) << "six event packets, the last sent three times";
    ASSERT_EQ(audio.size(), 7u);
    const std::vector<unsigned> durations = {160, 320, 480, 640, 800, 960, 960, 960};
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].payload.size(), 4u);
        EXPECT_EQ(events[i].payload[0], 5);
        EXPECT_EQ(events[i].payload[1] & 0x3F, 10);
        EXPECT_EQ(EventDuration(events[i]), durations[i]);
        EXPECT_EQ(EventEnded(events[i]), i >= 5);
        EXPECT_EQ(events[i].timestamp, events[0].timestamp);
        EXPECT_EQ(events[i].marker, i == 0);
        EXPECT_EQ(events[i].ssrc, audio[0].ssrc);
    }
    EXPECT_EQ(events[5].sequence, events[6].sequence);
    EXPECT_EQ(events[6].sequence, events[7].sequence);
    // In each slot the event packet comes first, then the audio of the same slot.
    std::vector<std::pair<int, std::uint32_t>> order;
    for (const ParsedRtp& p : sent)
        order.emplace_back(p.payloadType, p.timestamp);
    std::vector<std::pair<int, std::uint32_t>> expected;
    const std::uint32_t start = events[0].timestamp;
    for (std::uint32_t slot = 0; slot < 7; ++slot) {
        if (slot < 6)
            expected.insert(expected.end(), slot == 5 ? 3 : 1, {101, start});
        expected.emplace_back(0, start + 160 * slot);
    }
    EXPECT_EQ(order, expected);
    // Sequence numbers run on without gaps across events and audio.
    for (std::size_t i = 1; i < sent.size(); ++i) {
        if (sent[i].sequence != sent[i - 1].sequence) {
            EXPECT_EQ(sent[i].sequence, static_cast<std::uint16_t>(sent[i - 1].sequence + 1));
        }
    }
    EXPECT_EQ(capture->Tones(), (std::vector<int>{-1})) << "StopTone ends every event";
}

TEST_F(RtpSend, DtmfModesDecideBetweenToneAndEvents)
{
    struct Case {
        const char* name;
        int modes;
        int lineDtmfModes;
        std::size_t eventPackets;
        std::vector<int> tones;
    };
    const std::vector<Case> cases = {
        {"tone only", dtmf::kModeInband, 4, 0, {7, -1}},
        {"tone and events", dtmf::kModeInband | dtmf::kModeRfc2833, 4, 8, {7, -1}},
        {"events while the line offers none", dtmf::kModeRfc2833, 3, 0, {-1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaLineParams params;
        params.dtmfModes = c.lineDtmfModes;
        Make(params);
        Start();
        ASSERT_TRUE(call->QueueDtmfRequest(7, 100, c.modes));
        Tick(1000);
        for (int slot = 1; slot <= 8; ++slot)
            Tick(1000 + 20 * slot + 1);
        const std::vector<ParsedRtp> sent = Sent();
        const auto events = static_cast<std::size_t>(
            std::count_if(sent.begin(), sent.end(), [](const ParsedRtp& p) { return p.payloadType == 101; }));
        EXPECT_EQ(events, c.eventPackets);
        EXPECT_EQ(sent.size() - events, 8u) << "audio keeps its pace";
        EXPECT_EQ(capture->Tones(), c.tones);
    }
}

TEST_F(RtpSend, ARequestLastsAtLeast100MsAndNeedsAToneOrEventMode)
{
    Start();
    EXPECT_FALSE(call->QueueDtmfRequest(4, 200, dtmf::kModeSipInfo));
    EXPECT_TRUE(call->SendDTMFThunk(4, 20, dtmf::kModeRfc2833));
    Tick(1000);
    for (int slot = 1; slot <= 8; ++slot)
        Tick(1000 + 20 * slot + 1);
    std::vector<unsigned> durations;
    for (const ParsedRtp& p : Sent())
        if (p.payloadType == 101)
            durations.push_back(EventDuration(p));
    EXPECT_EQ(durations, (std::vector<unsigned>{160, 320, 480, 640, 800, 960, 960, 960}));
}

TEST_F(RtpSend, SecondDigitFollowsTheFirst)
{
    Start();
    call->QueueDtmfRequest(1, 100, dtmf::kModeRfc2833);
    call->QueueDtmfRequest(11, 100, dtmf::kModeRfc2833);
    Tick(1000);
    for (int slot = 1; slot <= 14; ++slot)
        Tick(1000 + 20 * slot + 1);
    std::vector<int> digits;
    std::vector<std::uint32_t> starts;
    for (const ParsedRtp& p : Sent()) {
        if (p.payloadType != 101 || !EventEnded(p))
            continue;
        if (starts.empty() || starts.back() != p.timestamp) {
            digits.push_back(p.payload[0]);
            starts.push_back(p.timestamp);
        }
    }
    ASSERT_EQ(digits, (std::vector<int>{1, 11}));
    // The next digit starts in the slot where the first one ended.
    EXPECT_EQ(starts[1] - starts[0], 800u);
}

// A timer held up in the middle of a digit sends the digit's missed slots too: the digit keeps its
// length, where skipping the slots stretched it by the hold (a 100 ms digit reported as 200-440 ms).
TEST_F(RtpSend, ADigitKeepsItsLengthWhenTheTimerIsHeldUpInItsMiddle)
{
    Start();
    ASSERT_TRUE(call->QueueDtmfRequest(5, 100, dtmf::kModeRfc2833));
    Tick(1000);
    Tick(1021);
    Tick(1301); // held up for 280 ms: fourteen slots due at once
    std::vector<unsigned> durations;
    std::vector<std::uint32_t> audio;
    for (const ParsedRtp& p : Sent()) {
        if (p.payloadType == 101)
            durations.push_back(EventDuration(p));
        else
            audio.push_back(p.timestamp);
    }
    EXPECT_EQ(durations, (std::vector<unsigned>{160, 320, 480, 640, 800, 960, 960, 960}));
    ASSERT_EQ(audio.size(), 15u);
    for (std::size_t i = 1; i < audio.size(); ++i)
        EXPECT_EQ(audio[i] - audio[i - 1], 160u) << i;
}

TEST_F(RtpSend, PacketTimeIsHeldToWhatTheCodecAllows)
{
    struct Case {
        const char* codec;
        int payloadType;
        int asked;
        int used;
        std::size_t payloadBytes;
    };
    const std::vector<Case> cases = {
        {"GSM", 3, 10, 20, 33}, {"PCMU", 0, 90, 60, 480}, {"PCMA", 8, 30, 30, 240}, {"GSM", 3, 40, 40, 66}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.asked));
        Make(MediaLineParams());
        call->SetSendCodec(MakeCodec(c.codec, c.payloadType));
        call->SetPacketTime(c.asked);
        Start();
        Tick(1000);
        Tick(1000 + std::max(c.asked, c.used) + 1);
        EXPECT_EQ(call->GetPacketTime(), c.used);
        const std::vector<ParsedRtp> sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].payloadType, c.payloadType);
        EXPECT_EQ(sent[0].payload.size(), c.payloadBytes);
    }
}

TEST_F(RtpSend, TheTapHearsEveryFrameAndSilenceWhenNothingIsSent)
{
    THolder<RecordingTap> tap(new RecordingTap());
    call->SetAudioTap(tap);
    Start();
    Tick(1000);
    Tick(1021);
    capture->SetSilent(true);
    Tick(1041);
    call->SetSendCodec(THolder<IMSRTPCodec>());
    Tick(1061);
    const auto sent = Sent();
    EXPECT_EQ(sent.size(), 1u);
    const auto frames = tap->Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_GT(*std::max_element(frames[0].begin(), frames[0].end()), 7000);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(frames[i].size(), 160u);
        EXPECT_TRUE(std::all_of(frames[i].begin(), frames[i].end(), [](std::int16_t s) { return s == 0; }));
    }
    EXPECT_EQ(capture->Reads().size(), 2u) << "without a codec nothing is read";
}

TEST_F(RtpSend, SlotsWithoutAudioLeaveNoGapInTheSequence)
{
    Start();
    Tick(1000);
    Tick(1021);
    capture->SetSilent(true);
    Tick(1041);
    Tick(1061);
    capture->SetSilent(false);
    Tick(1081);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].sequence, static_cast<std::uint16_t>(sent[0].sequence + 1));
    EXPECT_EQ(sent[1].timestamp, sent[0].timestamp + 3 * 160);
}

TEST_F(RtpSend, TheOutboundTransformerSeesEveryPacket)
{
    call->SetOutboundTransformer(THolder<IPacketTransformer>(new XorTransformer(0x5A, true)));
    Start();
    Tick(1000);
    Tick(1021);
    const auto sent = peer.Drain();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 12u + 160u + 1u);
    EXPECT_EQ(sent[0].back(), 0x5A);

    // A packet that cannot be protected is not sent in the clear.
    class Refusing : public IPacketTransformer {
    public:
        bool IsObjectValid() const override { return true; }
        bool Transform(unsigned char*, int*) override { return false; }
    };
    call->SetOutboundTransformer(THolder<IPacketTransformer>(new Refusing()));
    Tick(1041);
    Tick(1061);
    EXPECT_TRUE(peer.Drain().empty());
}

TEST_F(RtpSend, LevelsAndCaptureNotices)
{
    MediaLineParams params;
    params.levelMetering = true;
    Make(params);
    THolder<RecordingPlayer> player(new RecordingPlayer());
    call->SetSoundPlayer(player);
    Start();
    Tick(1000);
    Tick(1021);
    capture->SetSilent(true);
    Tick(1041);
    const std::vector<int> levels = listener->SendLevels();
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_GE(levels[0], 7900);
    EXPECT_LE(levels[0], 8000);
    EXPECT_EQ(levels[1], 0);
    EXPECT_EQ(listener->LastCall(), static_cast<ICall*>(call.Get()));
    EXPECT_EQ(player->Captured(), 2);
}

TEST_F(RtpSend, NothingIsSentWhileNotSendingOrWithoutARemote)
{
    call->FillSendContext(&context);
    Tick(1000);
    Tick(1100);
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(capture->Reads().empty());

    call->SetRemoteAddresses(sockaddr_in{}, sockaddr_in{});
    Start();
    Tick(1000);
    Tick(1021);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(capture->Reads().size(), 1u);
}

} // namespace
