// An RTP session with SRTP transformers, driven directly (no media threads): what it sends is
// opened by libre's SRTP, what libre protects is played, and nothing ever goes out or comes in
// unprotected once a transformer is set.

#include "LibreSrtp.h"
#include "SrtpTestPackets.h"
#include "engine/media/SRTPTransformer.h"
#include "engine/media/SrtpCryptoAttribute.h"
#include "tests/engine/media/ReceiveFixture.h"
#include "tests/engine/media/RtpTestPackets.h"
#include "tests/engine/media/SendFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace {

using namespace mediatest;
using srtptest::LibreSrtp;

// Sent datagrams are sorted into event packets and audio by this payload type, and the received
// event packets are built with it.
constexpr int kEventPayloadType = 101;
constexpr std::uint32_t kSsrc = 0x51A7E5;

std::string SuiteName(const ::testing::TestParamInfo<int>& suite)
{
    return suite.param == 1 ? "Sha1_80" : "Sha1_32";
}

// The input length is passed as pcm.size() * 2, a byte count of 16-bit samples. bytes goes in as
// the 2048-byte capacity and comes out as the number of bytes written.
std::vector<std::uint8_t> Pcmu(const std::vector<std::int16_t>& pcm)
{
    THolder<IMSRTPCodec> codec = MakeCodec("PCMU", 0);
    std::vector<std::uint8_t> out(2048);
    int bytes = static_cast<int>(out.size());
    codec->Encode(pcm.data(), static_cast<int>(pcm.size() * 2), out.data(), &bytes);
    out.resize(static_cast<std::size_t>(bytes));
    return out;
}

int PayloadTypeOf(const std::vector<std::uint8_t>& datagram)
{
    // The low 7 bits of byte 1 are the payload type, since the top bit is the marker. A datagram
    // too short to hold that byte gives -1.
    return datagram.size() > 1 ? datagram[1] & 0x7F : -1;
}

// ---- sending ----

class SrtpSend : public SendFixture, public ::testing::WithParamInterface<int> {};

TEST_P(SrtpSend, LibreOpensTheProtectedAudio)
{
    THolder<ISRTPTransformer> outbound = SRTPOutboundTransformer::Create(GetParam());
    call->SetOutboundTransformer(outbound);
    LibreSrtp libre(GetParam(), outbound->GetKey());
    Start();
    Tick(1000);
    Tick(1021);
    Tick(1081);
    const auto datagrams = peer.Drain();
    const auto reads = capture->Reads();
    // Each datagram is checked against the capture read at the same index, so both counts must
    // match.
    ASSERT_EQ(datagrams.size(), 4u);
    ASSERT_EQ(reads.size(), 4u);
    // A second ToneCapture read at the same timestamps gives the same samples, so encoding them
    // yields the payload the opened packet must carry.
    ToneCapture same;
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        SCOPED_TRACE(i);
        // Each datagram is a 12-byte header, then 160 PCMU bytes (20 ms at one byte per sample),
        // then the tag.
        EXPECT_EQ(datagrams[i].size(), 12u + 160u + srtptest::TagLength(GetParam()));
        std::vector<std::uint8_t> opened = datagrams[i];
        ASSERT_TRUE(libre.Unprotect(opened));
        const ParsedRtp rtp = ParseRtp(opened);
        EXPECT_EQ(rtp.payloadType, 0);
        EXPECT_EQ(rtp.marker, i == 0);
        std::vector<std::int16_t> pcm(160);
        same.Read(pcm.data(), 20, reads[i].timestamp);
        EXPECT_EQ(rtp.payload, Pcmu(pcm));
        // The same 160 bytes in the datagram as in the opened payload would mean the audio left in
        // the clear.
        EXPECT_NE(std::vector<std::uint8_t>(datagrams[i].begin() + 12, datagrams[i].begin() + 172), rtp.payload)
            << "the audio went out encrypted";
    }
}

TEST_P(SrtpSend, AnEventsEndPacketIsProtectedOnceAndSentThreeTimesAlike)
{
    THolder<ISRTPTransformer> outbound = SRTPOutboundTransformer::Create(GetParam());
    call->SetOutboundTransformer(outbound);
    LibreSrtp libre(GetParam(), outbound->GetKey());
    Start();
    ASSERT_TRUE(call->QueueDtmfRequest(5, 100, dtmf::kModeRfc2833));
    Tick(1000);
    // Ticks run every 20 ms up to 1201, long enough for the 100 ms event and its end to be sent.
    for (std::int64_t now = 1021; now <= 1201; now += 20)
        Tick(now);

    std::vector<std::vector<std::uint8_t>> events;
    int audio = 0;
    for (const auto& datagram : peer.Drain()) {
        if (PayloadTypeOf(datagram) == kEventPayloadType)
            events.push_back(datagram);
        else
            ++audio;
    }
    EXPECT_GT(audio, 0);
    // Six event packets, the last (the end) sent three times.
    ASSERT_EQ(events.size(), 8u);
    // The three copies are byte for byte alike, tag included, so the end packet was protected once
    // and then resent. A fresh protection of each copy would give a new sequence and tag.
    EXPECT_EQ(events[5], events[6]);
    EXPECT_EQ(events[6], events[7]);
    EXPECT_NE(events[4], events[5]);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        std::vector<std::uint8_t> opened = events[i];
        ASSERT_TRUE(libre.Unprotect(opened));
        const ParsedRtp rtp = ParseRtp(opened);
        ASSERT_EQ(rtp.payload.size(), 4u);
        EXPECT_EQ(rtp.payload[0], 5);
        EXPECT_EQ(EventEnded(rtp), i == 5);
        // The duration grows by 160 with each packet, so packet i = 5, the end, reports 960.
        EXPECT_EQ(EventDuration(rtp), 160u * (i + 1));
    }
    // The copies are the same packet: a receiver that got the first takes them as replays.
    std::vector<std::uint8_t> copy = events[6];
    // libre already opened events[5], which has the same index, so it refuses this copy as a
    // replay.
    EXPECT_FALSE(libre.Unprotect(copy));
    // A receiver that lost the first takes the second.
    LibreSrtp lateReceiver(GetParam(), outbound->GetKey());
    copy = events[7];
    // A receiver with no history accepts a copy, so the repeats still help a receiver that lost
    // the first end packet.
    EXPECT_TRUE(lateReceiver.Unprotect(copy));
}

TEST_P(SrtpSend, ATransformerWithoutASessionSendsNothing)
{
    // An unknown suite gives a transformer that cannot protect: neither audio nor events may then
    // leave in the clear.
    call->SetOutboundTransformer(THolder<IPacketTransformer>(SRTPOutboundTransformer::Create(GetParam() + 10)));
    Start();
    ASSERT_TRUE(call->QueueDtmfRequest(1, 100, dtmf::kModeRfc2833));
    Tick(1000);
    for (std::int64_t now = 1021; now <= 1301; now += 20)
        Tick(now);
    EXPECT_TRUE(peer.Drain().empty());
    // At least ten capture reads show the ticks ran and encoded audio, so the empty drain comes
    // from the transformer refusing.
    EXPECT_GE(capture->Reads().size(), 10u) << "the ticks ran";

    // Replacing the transformer takes effect on the very next tick, which then sends exactly one
    // datagram.
    call->SetOutboundTransformer(SRTPOutboundTransformer::Create(GetParam()));
    Tick(1321);
    EXPECT_EQ(peer.Drain().size(), 1u) << "a working transformer sends again";
}

INSTANTIATE_TEST_SUITE_P(BothSuites, SrtpSend, ::testing::Values(1, 2), SuiteName);

// ---- receiving ----

class SrtpReceive : public ReceiveFixture, public ::testing::WithParamInterface<int> {
protected:
    // After the base builds the call, a fresh outbound transformer supplies a random key. libre is
    // keyed with it to act as the sending peer, and the tests hand the same key to the call's
    // inbound transformer.
    void Make(const MediaLineParams& params) override
    {
        ReceiveFixture::Make(params);
        keySource = SRTPOutboundTransformer::Create(GetParam());
        libre = std::make_unique<LibreSrtp>(GetParam(), keySource->GetKey());
    }

    void UseInbound(const unsigned char* key, int suite)
    {
        call->SetInboundTransformer(SRTPInboundTransformer::Create(suite, key, 30));
    }

    // libre protects the by-value copy in place. EXPECT rather than ASSERT records a failure but
    // still returns the packet.
    std::vector<std::uint8_t> Protected(std::vector<std::uint8_t> plain)
    {
        EXPECT_TRUE(libre->Protect(plain));
        return plain;
    }

    THolder<ISRTPTransformer> keySource;
    std::unique_ptr<LibreSrtp> libre;
};

TEST_P(SrtpReceive, PlaysWhatLibreProtectsAndDropsEverythingElse)
{
    UseInbound(keySource->GetKey(), GetParam());
    const auto first = Protected(PcmuPacket(1, 1000, kSsrc, 0x11));
    auto forged = Protected(PcmuPacket(2, 1160, kSsrc, 0x22));
    // Byte 20 lies inside the payload, so this packet fails authentication.
    forged[20] ^= 0x40;
    const auto plain = PcmuPacket(3, 1320, kSsrc, 0x33);
    const auto last = Protected(PcmuPacket(4, 1480, kSsrc, 0x44));
    // The packets arrive as first, forged, plain, a replay of first, and last. Only first and last
    // may reach the player.
    Deliver({first, forged, plain, first, last});

    const auto writes = player->Writes();
    ASSERT_EQ(writes.size(), 2u) << "the forged, plain and replayed packets were dropped";
    EXPECT_EQ(writes[0].timestamp, 100);
    EXPECT_EQ(writes[1].timestamp, 160);
}

TEST_P(SrtpReceive, AWrongKeyOrSuitePlaysNothing)
{
    THolder<ISRTPTransformer> other = SRTPOutboundTransformer::Create(GetParam());
    const std::vector<std::pair<const unsigned char*, int>> wrong = {
        {other->GetKey(), GetParam()},
        {keySource->GetKey(), GetParam() == 1 ? 2 : 1},
    };
    // The sequence keeps counting across both wrong configurations, so each batch is ten new
    // packets rather than repeats of the last batch.
    std::uint16_t sequence = 1;
    for (const auto& [key, suite] : wrong) {
        UseInbound(key, suite);
        std::vector<std::vector<std::uint8_t>> datagrams;
        for (int i = 0; i < 10; ++i, ++sequence)
            datagrams.push_back(Protected(PcmuPacket(sequence, sequence * 160u, kSsrc)));
        // Nothing in either batch may be written, and the player must never even start.
        Deliver(datagrams);
    }
    EXPECT_TRUE(player->Writes().empty());
    EXPECT_EQ(player->Starts(), 0);
}

TEST_P(SrtpReceive, AnInboundTransformerWithoutASessionLetsNothingIn)
{
    // Suite 0 gives an inbound transformer with no session, so neither the plain packet nor the
    // protected one gets through.
    call->SetInboundTransformer(THolder<IPacketTransformer>(SRTPInboundTransformer::Create(0, keySource->GetKey(), 30)));
    Deliver({PcmuPacket(1, 160, kSsrc), Protected(PcmuPacket(2, 320, kSsrc))});
    EXPECT_TRUE(player->Writes().empty());
}

TEST_P(SrtpReceive, AProtectedEventWithRepeatedEndPacketsIsOneDigit)
{
    UseInbound(keySource->GetKey(), GetParam());
    std::vector<std::vector<std::uint8_t>> datagrams;
    std::uint16_t sequence = 100;
    // This loop sends event packets with durations 160 to 640, four in all. The end packet follows
    // with 800 and is delivered three times, identical.
    for (unsigned duration = 160; duration < 800; duration += 160)
        datagrams.push_back(
            Protected(BuildRtp(kEventPayloadType, sequence++, 8000, kSsrc, EventPayload(9, false, duration))));
    const auto end = Protected(BuildRtp(kEventPayloadType, sequence++, 8000, kSsrc, EventPayload(9, true, 800)));
    for (int copy = 0; copy < 3; ++copy)
        datagrams.push_back(end);
    // A later audio packet follows the event packets.
    datagrams.push_back(Protected(PcmuPacket(sequence++, 8800, kSsrc)));
    Deliver(datagrams);
    EXPECT_EQ(listener->Digits(), (std::vector<RecordingListener::Dtmf>{{dtmf::kModeRfc2833, 9, 100}}));
}

INSTANTIATE_TEST_SUITE_P(BothSuites, SrtpReceive, ::testing::Values(1, 2), SuiteName);

// ---- the keys of a first offer ----

TEST(SrtpOffer, OpenMakesOneFreshKeyPerSuiteOfTheLine)
{
    // Each case opens a real call, so the test port range is set before any call is opened.
    UseTestPortRange();
    struct Case {
        const char* name;
        std::vector<std::int32_t> suites;
        std::vector<std::pair<int, int>> offered; // tag, suite
    };
    // Tags follow each suite's position in the line, starting at 1. Suite 7 cannot be protected
    // and is left out, but it still uses tag 1, so suite 2 keeps tag 2.
    const std::vector<Case> cases = {
        {"none", {}, {}},
        {"both", {1, 2}, {{1, 1}, {2, 2}}},
        {"32-bit tag first", {2, 1}, {{1, 2}, {2, 1}}},
        {"a suite we cannot protect with is left out", {7, 2}, {{2, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaLineParams params;
        params.srtpSuites = c.suites;
        THolder<TestRtpCall> call(new TestRtpCall(params));
        ASSERT_TRUE(call->Open("127.0.0.1"));
        const std::vector<OfferedCrypto> offered = call->OfferedCryptos();
        ASSERT_EQ(offered.size(), c.offered.size());
        // The set holds each offered 30-byte key. Its size equals the number of offers only if
        // every key differs from the others.
        std::set<std::vector<unsigned char>> keys;
        for (std::size_t i = 0; i < offered.size(); ++i) {
            EXPECT_EQ(offered[i].tag, c.offered[i].first);
            EXPECT_EQ(offered[i].suite, c.offered[i].second);
            const unsigned char* key = SrtpTransformerKey(offered[i].transformer);
            ASSERT_NE(key, nullptr);
            keys.insert(std::vector<unsigned char>(key, key + 30));
        }
        EXPECT_EQ(keys.size(), offered.size());
        call->Close();
    }
}

} // namespace
