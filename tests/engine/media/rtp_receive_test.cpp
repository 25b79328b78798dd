// The receive step, driven directly: datagrams go through a real UDP socket to the session's RTP
// port, then the test calls OnReadable as the receive thread would. No media threads run here.

#include "PcapReader.h"
#include "ReceiveFixture.h"
#include "RtpTestPackets.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace mediatest;

// This SSRC is used for the packets the tests build; tests that use a capture read the SSRC from
// the capture itself.
constexpr std::uint32_t kSsrc = 0x11223344;

// The bytes one codec makes of a PCM frame, and what it decodes them to.
std::vector<std::uint8_t> Encoded(const char* codecName, int payloadType, const std::vector<std::int16_t>& pcm)
{
    // Each call makes its own codec for the given payload type.
    THolder<IMSRTPCodec> codec = MakeCodec(codecName, payloadType);
    std::vector<std::uint8_t> out(2048);
    // bytes goes in as the buffer's capacity and comes back as the encoded size, which the resize
    // then keeps.
    int bytes = static_cast<int>(out.size());
    // The length is given in bytes, two for each 16-bit sample.
    codec->Encode(pcm.data(), static_cast<int>(pcm.size() * 2), out.data(), &bytes);
    out.resize(static_cast<std::size_t>(bytes));
    return out;
}

std::vector<std::int16_t> Decoded(const char* codecName, int payloadType, const std::vector<std::uint8_t>& payload)
{
    THolder<IMSRTPCodec> codec = MakeCodec(codecName, payloadType);
    std::vector<std::int16_t> out(1024);
    // The capacity is given in bytes, 1024 samples times 2; the bytes / 2 below turns the result
    // back into samples.
    int bytes = static_cast<int>(out.size() * 2);
    codec->Decode(payload.data(), static_cast<int>(payload.size()), out.data(), &bytes);
    out.resize(static_cast<std::size_t>(bytes / 2));
    return out;
}

std::vector<std::int16_t> Ramp(int samples, int step)
{
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i)
        pcm[static_cast<std::size_t>(i)] = static_cast<std::int16_t>((i * step) % 30000 - 15000);
    return pcm;
}

class RtpReceive : public ReceiveFixture {
protected:
    static std::vector<std::uint8_t> Audio(std::uint16_t sequence, std::uint32_t timestamp,
                                           std::uint32_t ssrc = kSsrc)
    {
        return PcmuPacket(sequence, timestamp, ssrc);
    }
};

using Dtmf = RecordingListener::Dtmf;

// event is the RFC 2833 event code that the digit in file carries: 0 to 9 for the digits, 10 for
// star and 11 for pound.
struct PcapCase {
    const char* file;
    int event;
};

const std::vector<PcapCase>& PcapCases()
{
    static const std::vector<PcapCase> cases = {
        {"0", 0}, {"1", 1}, {"2", 2}, {"3", 3}, {"4", 4},     {"5", 5},
        {"6", 6}, {"7", 7}, {"8", 8}, {"9", 9}, {"star", 10}, {"pound", 11},
    };
    return cases;
}

std::vector<std::vector<std::uint8_t>> Capture(const char* name)
{
    return ReadPcapUdpPayloads(std::string("/usr/share/sip-tester/dtmf_2833_") + name + ".pcap");
}

TEST_F(RtpReceive, EachSippCaptureIsOneDigit)
{
    for (const PcapCase& c : PcapCases()) {
        SCOPED_TRACE(c.file);
        Make(MediaLineParams());
        const auto datagrams = Capture(c.file);
        // Every capture is expected to hold ten datagrams; the lost-end test relies on the last
        // three being the end packet and its two repeats.
        ASSERT_EQ(datagrams.size(), 10u) << "capture missing or changed";
        Deliver(datagrams);
        EXPECT_EQ(listener->Digits(), (std::vector<Dtmf>{{dtmf::kModeRfc2833, c.event, 280}}));
        EXPECT_EQ(listener->LastCall(), static_cast<ICall*>(call.Get()));
        // Event packets never reach the player.
        EXPECT_TRUE(player->Writes().empty());
    }
}

TEST_F(RtpReceive, ADigitWhoseEndPacketsWereLostIsReportedOnceAudioMovesOn)
{
    auto datagrams = Capture("5");
    ASSERT_EQ(datagrams.size(), 10u);
    datagrams.resize(7); // the end packet and its two repeats are lost
    // All the packets of one event carry the same timestamp, so the first packet gives it.
    const std::uint32_t eventTimestamp = ParseRtp(datagrams[0]).timestamp;
    const std::uint32_t ssrc = ParseRtp(datagrams[0]).ssrc;
    Deliver(datagrams);
    EXPECT_TRUE(listener->Digits().empty());
    // Audio within the event plus 60 ms closes nothing; audio past it reports the digit once.
    Deliver({Audio(9000, eventTimestamp + 240 * 8 + 480, ssrc)});
    EXPECT_TRUE(listener->Digits().empty());
    // One sample past the bound closes the event. The further audio packet adds no second report.
    Deliver({Audio(9001, eventTimestamp + 240 * 8 + 481, ssrc), Audio(9002, eventTimestamp + 3000, ssrc)});
    EXPECT_EQ(listener->Digits(), (std::vector<Dtmf>{{dtmf::kModeRfc2833, 5, 300}}));
    // The late end packets of that event are now recognised as repeats.
    Deliver(Capture("5"));
    EXPECT_EQ(listener->Digits().size(), 1u);
}

TEST_F(RtpReceive, DigitsAcrossTheTimestampWrap)
{
    // The capture's events moved so that the first lies just before the wrap, the next after it.
    const std::uint32_t first = 0xFFFFF000u;
    const std::uint32_t second = 0x00000400u;
    // Bytes 4 to 7 hold the RTP timestamp, most significant byte first.
    auto moved = [](std::vector<std::vector<std::uint8_t>> datagrams, std::uint32_t timestamp) {
        for (auto& d : datagrams) {
            d[4] = static_cast<std::uint8_t>(timestamp >> 24);
            d[5] = static_cast<std::uint8_t>(timestamp >> 16);
            d[6] = static_cast<std::uint8_t>(timestamp >> 8);
            d[7] = static_cast<std::uint8_t>(timestamp);
        }
        return datagrams;
    };
    auto lostEnd = moved(Capture("1"), first);
    lostEnd.resize(7);
    Deliver(lostEnd);
    const std::uint32_t ssrc = ParseRtp(lostEnd[0]).ssrc;
    // Audio before the wrap, inside the event, does not close it; audio after the wrap does.
    Deliver({Audio(1, first + 800, ssrc)});
    EXPECT_TRUE(listener->Digits().empty());
    // 0x200 lies 4608 samples after first once the counter has wrapped, so it is past first + 2400
    // and the event closes with 300 ms.
    Deliver({Audio(2, 0x00000200u, ssrc)});
    Deliver(moved(Capture("2"), second));
    EXPECT_EQ(listener->Digits(),
              (std::vector<Dtmf>{{dtmf::kModeRfc2833, 1, 300}, {dtmf::kModeRfc2833, 2, 280}}));
}

TEST_F(RtpReceive, AnEventPayloadOfSixBytesIsAudio)
{
    // Payload type 101 is mapped to PCMU here, so a six-byte payload is decoded as audio rather
    // than read as a four-byte event.
    call->CodecMap().Set(101, MakeCodec("PCMU", 101));
    Deliver({BuildRtp(101, 1, 1000, kSsrc, {5, 0x8A, 0x03, 0x20, 0xFF, 0xFF})});
    EXPECT_TRUE(listener->Digits().empty());
    const auto writes = player->Writes();
    ASSERT_EQ(writes.size(), 1u);
    // Six PCMU samples at 8 samples per ms is 0 ms in whole milliseconds.
    EXPECT_EQ(writes[0].ms, 0) << "6 bytes of PCMU are 6 samples, under a millisecond";
}

TEST_F(RtpReceive, AnEventEndsTheOnUntilFirstDigitDetectionSetting)
{
    call->SetInbandDtmfDetection(2);
    Deliver({Audio(1, 100)});
    // Audio leaves setting 2 as it is; only the event below clears it to 0.
    EXPECT_EQ(call->GetInbandDtmfDetection(), 2);
    Deliver(Capture("7"));
    EXPECT_EQ(call->GetInbandDtmfDetection(), 0);
    call->SetInbandDtmfDetection(1);
    Deliver(Capture("8"));
    // Setting 1 is not changed by an event.
    EXPECT_EQ(call->GetInbandDtmfDetection(), 1);
}

std::vector<std::vector<std::uint8_t>> MalformedDatagrams()
{
    std::vector<std::vector<std::uint8_t>> all;
    const auto audio = BuildRtp(0, 7, 1600, kSsrc, std::vector<std::uint8_t>(160, 0x55));
    const auto event = BuildRtp(101, 8, 1600, kSsrc, EventPayload(5, true, 800));
    // Every length from 0 to 11 of a header is short; 12 bytes is a packet without payload.
    for (std::size_t length = 0; length <= 12; ++length) {
        all.emplace_back(audio.begin(), audio.begin() + static_cast<long>(length));
        all.emplace_back(event.begin(), event.begin() + static_cast<long>(length));
    }
    auto csrc = audio;
    // 0x8F has version 2 and a CSRC count of 15.
    csrc[0] = 0x8F; // 15 CSRCs need 60 bytes after the header: only 59 remain
    csrc.resize(12 + 59);
    all.push_back(csrc);
    auto csrcEvent = event;
    csrcEvent[0] = 0x8F;
    // The event packet is left at its full length, which is still far short of the 60 CSRC bytes.
    all.push_back(csrcEvent);
    auto extension = audio;
    // 0x90 sets the extension bit. Bytes 14 and 15 are the extension length in 32-bit words, and
    // 0xFFFF runs past the datagram.
    extension[0] = 0x90;
    extension[14] = 0xFF;
    extension[15] = 0xFF;
    all.push_back(extension);
    auto eventExtension = event;
    eventExtension[0] = 0x90;
    eventExtension.insert(eventExtension.end(), {0, 0, 0xFF, 0xFF});
    all.push_back(eventExtension);
    auto padding = audio;
    // 0xA0 sets the padding bit, and the last byte gives the padding length.
    padding[0] = 0xA0;
    padding.back() = 200; // more padding than the packet holds
    all.push_back(padding);
    auto paddingEvent = event;
    paddingEvent[0] = 0xA0;
    // 17 bytes of padding is more than the whole 16-byte event packet.
    paddingEvent.back() = 17;
    all.push_back(paddingEvent);
    // Only version 2 (0x80) is valid; these three carry versions 0, 1 and 3.
    for (std::uint8_t version : {0x00, 0x40, 0xC0}) {
        auto wrong = audio;
        wrong[0] = version;
        all.push_back(wrong);
        auto wrongEvent = event;
        wrongEvent[0] = version;
        all.push_back(wrongEvent);
    }
    // Larger than a packet buffer: it arrives cut short and is dropped.
    auto huge = BuildRtp(0, 9, 1600, kSsrc, std::vector<std::uint8_t>(3000, 0x55));
    all.push_back(huge);
    return all;
}

TEST_F(RtpReceive, MalformedDatagramsReportNothing)
{
    // This session meters levels and has a tap, so the test can check that malformed datagrams
    // reach neither.
    const THolder<RecordingTap> tap = MakeMeteredWithTap();
    for (const auto& datagram : MalformedDatagrams()) {
        SCOPED_TRACE(datagram.size());
        Deliver({datagram});
        EXPECT_TRUE(player->Writes().empty());
        EXPECT_TRUE(listener->Digits().empty());
        EXPECT_TRUE(tap->Frames().empty());
    }
    const auto levels = listener->ReceiveLevels();
    // Every receive level reported must be 0, and the check passes if none were reported.
    EXPECT_TRUE(std::all_of(levels.begin(), levels.end(), [](int level) { return level == 0; }));
    // The session still works afterwards.
    Deliver({Audio(100, 16000)});
    EXPECT_EQ(player->Writes().size(), 1u);
    Deliver(Capture("3"));
    EXPECT_EQ(listener->Digits(), (std::vector<Dtmf>{{dtmf::kModeRfc2833, 3, 280}}));
}

TEST_F(RtpReceive, TheCodecFollowsThePayloadType)
{
    const std::vector<std::int16_t> pcm = Ramp(160, 397);
    const auto mu = Encoded("PCMU", 0, pcm);
    const auto a = Encoded("PCMA", 8, pcm);
    // The packets carry payload types 0, 8, 0 and 18. Only the first three have a codec, and the
    // expected PCM is their three decodings in order.
    Deliver({BuildRtp(0, 1, 160, kSsrc, mu), BuildRtp(8, 2, 320, kSsrc, a), BuildRtp(0, 3, 480, kSsrc, mu),
             BuildRtp(18, 4, 640, kSsrc, mu)});
    const auto writes = player->Writes();
    ASSERT_EQ(writes.size(), 3u) << "payload type 18 has no codec";
    std::vector<std::int16_t> expected = Decoded("PCMU", 0, mu);
    const auto pcmA = Decoded("PCMA", 8, a);
    expected.insert(expected.end(), pcmA.begin(), pcmA.end());
    const auto pcmU = Decoded("PCMU", 0, mu);
    expected.insert(expected.end(), pcmU.begin(), pcmU.end());
    EXPECT_EQ(player->Pcm(), expected);
    // Each 160-sample frame counts as 20 ms.
    for (const auto& w : writes)
        EXPECT_EQ(w.ms, 20);
}

TEST_F(RtpReceive, ThePlayerTimelineFollowsTheStream)
{
    // start + 160 is 0xFFFFFFA0 and start + 320 is 0x40, past the wrap.
    const std::uint32_t start = 0xFFFFFF00u; // the stream wraps after its second packet
    Deliver({Audio(1, start), Audio(2, start + 160), Audio(3, start + 320), Audio(5, start + 640)});
    auto writes = player->Writes();
    ASSERT_EQ(writes.size(), 4u);
    // The player's timeline starts at 100 and moves with the RTP timestamp at 8 samples per ms.
    // Sequence 4 is missing, so the last packet, 640 samples (80 ms) after the first, lands at
    // 180.
    EXPECT_EQ(writes[0].timestamp, 100);
    EXPECT_EQ(writes[1].timestamp, 120);
    EXPECT_EQ(writes[2].timestamp, 140);
    EXPECT_EQ(writes[3].timestamp, 180);
    EXPECT_EQ(player->Starts(), 1);

    // A new SSRC is a new stream: the player restarts and its timeline starts again.
    Deliver({Audio(9, 5000, 0x99), Audio(10, 5160, 0x99)});
    writes = player->Writes();
    ASSERT_EQ(writes.size(), 6u);
    EXPECT_EQ(writes[4].timestamp, 100);
    EXPECT_EQ(writes[5].timestamp, 120);
    EXPECT_EQ(player->Starts(), 2);
}

TEST_F(RtpReceive, PausedReceivingDropsAudioAndResumingRestartsThePlayer)
{
    Deliver({Audio(1, 1000)});
    const int stopsBefore = player->Stops();
    call->PauseReceiving();
    EXPECT_EQ(player->Stops(), stopsBefore + 1);
    Deliver({Audio(2, 1160), Audio(3, 1320)});
    EXPECT_EQ(player->Writes().size(), 1u);
    call->ResumeReceiving();
    Deliver({Audio(4, 9000)});
    const auto writes = player->Writes();
    ASSERT_EQ(writes.size(), 2u);
    // After the resume the timeline starts again at 100, even though the timestamp jumped to 9000.
    EXPECT_EQ(writes[1].timestamp, 100);
    EXPECT_EQ(player->Starts(), 2);
}

TEST_F(RtpReceive, TheInboundTransformerUnprotectsAndDropsWhatFails)
{
    call->SetInboundTransformer(THolder<IPacketTransformer>(new XorTransformer(0x33, false)));
    auto datagram = Audio(1, 1000);
    auto protectedDatagram = datagram;
    // The payload is xored from byte 12 on, and a trailing 0x33 byte is appended.
    for (std::size_t i = 12; i < protectedDatagram.size(); ++i)
        protectedDatagram[i] ^= 0x33;
    protectedDatagram.push_back(0x33);
    Deliver({datagram, protectedDatagram});
    const auto pcm = player->Pcm();
    // Only one of the two datagrams reaches the player, and its PCM is the decoding of 160 bytes
    // of 0xFF.
    ASSERT_EQ(player->Writes().size(), 1u);
    EXPECT_EQ(pcm, Decoded("PCMU", 0, std::vector<std::uint8_t>(160, 0xFF)));
}

TEST_F(RtpReceive, LevelsAndTapSeeTheDecodedAudio)
{
    const THolder<RecordingTap> tap = MakeMeteredWithTap();
    std::vector<std::int16_t> loud(160, 0);
    // A single loud sample among silence. The levels are compared with the decoded peak, not with
    // 12000, because PCMU does not give back the exact sample.
    loud[40] = 12000;
    const auto payload = Encoded("PCMU", 0, loud);
    Deliver({BuildRtp(0, 1, 160, kSsrc, payload)});
    const auto decoded = Decoded("PCMU", 0, payload);
    const auto levels = listener->ReceiveLevels();
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(*std::max_element(levels.begin(), levels.end()),
              *std::max_element(decoded.begin(), decoded.end()));
    ASSERT_EQ(tap->Frames().size(), 1u);
    EXPECT_EQ(tap->Frames()[0], decoded);
}

TEST_F(RtpReceive, RtcpIsTakenOffItsSocketAndIgnored)
{
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(sender.SendTo(call->LocalRtcpPort(), {0x80, 0xC8, 0, 6, 1, 2, 3, 4}));
    // Seven datagrams are sent; the first pass reads five and the second takes the remaining two.
    call->OnReadable(true);
    EXPECT_TRUE(Readable(call->GetRTCPSocket())) << "five datagrams per pass";
    call->OnReadable(true);
    EXPECT_FALSE(Readable(call->GetRTCPSocket()));
    EXPECT_TRUE(player->Writes().empty());
}

TEST_F(RtpReceive, AClosedCallNeverReadsTheSocketThatTookOverItsNumber)
{
    // These holders keep the old call, its player and its listener alive past Close, so they can
    // be checked afterwards.
    THolder<TestRtpCall> old = call;
    const int oldSocket = old->GetRTPSocket();
    THolder<RecordingPlayer> oldPlayer = player;
    THolder<RecordingListener> oldListener = listener;
    old->Close();
    // The fixture's holder is dropped before Make builds the new call.
    call = THolder<TestRtpCall>();
    Make(MediaLineParams());
    EXPECT_EQ(call->GetRTPSocket(), oldSocket) << "the descriptor number is normally reused at once";
    // After Close, the old call's socket number reads as -1.
    EXPECT_EQ(old->GetRTPSocket(), -1);
    ASSERT_TRUE(sender.SendTo(call->LocalRtpPort(), Audio(1, 1000)));
    for (const auto& d : Capture("9"))
        ASSERT_TRUE(sender.SendTo(call->LocalRtpPort(), d));
    // A receive thread that looked the old call up before it closed calls it late.
    old->OnReadable(false);
    old->OnReadable(true);
    EXPECT_TRUE(oldPlayer->Writes().empty());
    EXPECT_TRUE(oldListener->Digits().empty());
    // Pump hands the queued datagrams to the new call, which alone receives the audio and the
    // digit.
    Pump();
    EXPECT_EQ(player->Writes().size(), 1u);
    EXPECT_EQ(listener->Digits(), (std::vector<Dtmf>{{dtmf::kModeRfc2833, 9, 280}}));
}

} // namespace
