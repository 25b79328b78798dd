// The transformers against libre's SRTP, written independently of libsrtp: what one side protects
// the other opens, for both suites and in both directions, and each refuses forgeries and replays.

#include "LibreSrtp.h"
#include "SrtpTestPackets.h"
#include "engine/media/SRTPTransformer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using MTObjects::THolder;
using namespace srtptest;

// A stream as a call sends it: from a random-looking start, across the sequence wrap, with
// payloads of the sizes G.711 and GSM give and the odd size of an event.
std::vector<Bytes> Stream(std::uint32_t ssrc)
{
    std::vector<Bytes> packets;
    const std::size_t sizes[] = {160, 33, 4, 240, 1, 480};
    std::uint16_t sequence = 65300;
    // The sequence starts at 65300 and reaches 65535 at i = 235, so packet i = 236 carries
    // sequence 0. Both ends must then move the rollover counter to 1, or every tag after the wrap
    // fails. Payload sizes cycle through six values, timestamps step by 160, and only the first
    // packet has the marker bit set.
    for (int i = 0; i < 400; ++i, ++sequence)
        packets.push_back(RtpPacket(sequence, 90000u + 160u * static_cast<std::uint32_t>(i), ssrc,
                                    Payload(sizes[i % 6], static_cast<std::uint8_t>(i)), i == 0));
    return packets;
}

class SrtpInterop : public ::testing::TestWithParam<int> {};

TEST_P(SrtpInterop, LibreOpensWhatTheOutboundTransformerProtects)
{
    // This test and the next check the wrap from both sides: once with our transformer as sender
    // and once as receiver.
    THolder<ISRTPTransformer> outbound = SRTPOutboundTransformer::Create(GetParam());
    ASSERT_FALSE(outbound.IsNullOrInvalid());
    LibreSrtp libre(GetParam(), outbound->GetKey());
    ASSERT_TRUE(libre.Valid());
    for (const Bytes& plain : Stream(0x0BADCAFE)) {
        const auto sealed = Transform(*outbound, plain);
        ASSERT_TRUE(sealed);
        // A sealed packet grows by exactly the tag length, which is 10 bytes for suite 1 and 4 for
        // suite 2.
        ASSERT_EQ(sealed->size(), plain.size() + TagLength(GetParam()));
        Bytes opened = *sealed;
        // The sequence in the failure message shows whether a failure starts at the wrap.
        ASSERT_TRUE(libre.Unprotect(opened)) << "sequence " << ((plain[2] << 8) | plain[3]);
        ASSERT_EQ(opened, plain);
    }
}

TEST_P(SrtpInterop, TheInboundTransformerOpensWhatLibreProtects)
{
    // This transformer is only a source of a random 30-byte master key and salt, which libre and
    // our inbound transformer then share.
    THolder<ISRTPTransformer> keySource = SRTPOutboundTransformer::Create(GetParam());
    LibreSrtp libre(GetParam(), keySource->GetKey());
    THolder<ISRTPTransformer> inbound = SRTPInboundTransformer::Create(GetParam(), keySource->GetKey(), 30);
    ASSERT_FALSE(inbound.IsNullOrInvalid());
    for (const Bytes& plain : Stream(0x600DF00D)) {
        Bytes sealed = plain;
        ASSERT_TRUE(libre.Protect(sealed));
        ASSERT_EQ(sealed.size(), plain.size() + TagLength(GetParam()));
        ASSERT_EQ(Transform(*inbound, sealed), plain) << "sequence " << ((plain[2] << 8) | plain[3]);
    }
}

TEST_P(SrtpInterop, ForgedAndReplayedPacketsAreRefusedOnBothSides)
{
    THolder<ISRTPTransformer> outbound = SRTPOutboundTransformer::Create(GetParam());
    THolder<ISRTPTransformer> inbound = SRTPInboundTransformer::Create(GetParam(), outbound->GetKey(), 30);
    LibreSrtp libreSender(GetParam(), outbound->GetKey());
    LibreSrtp libreReceiver(GetParam(), outbound->GetKey());

    // Ours to libre: a flipped payload bit, then the genuine packet twice.
    const Bytes plain = RtpPacket(1000, 8000, 0x12345678, Payload(160, 1));
    const Bytes sealed = *Transform(*outbound, plain);
    Bytes forged = sealed;
    // Byte 30 lies in the encrypted payload, after the 12-byte header, so the tag check must fail.
    forged[30] ^= 0x04;
    EXPECT_FALSE(libreReceiver.Unprotect(forged));
    Bytes copy = sealed;
    // The forgery must not count as received, so the genuine packet still opens. Its second copy
    // is then refused because its index was already seen.
    EXPECT_TRUE(libreReceiver.Unprotect(copy));
    copy = sealed;
    EXPECT_FALSE(libreReceiver.Unprotect(copy)) << "libre refuses the replay";

    // Libre's to ours: the same.
    Bytes theirs = RtpPacket(2000, 16000, 0x87654321, Payload(160, 2));
    ASSERT_TRUE(libreSender.Protect(theirs));
    Bytes theirsForged = theirs;
    // The last byte belongs to the authentication tag.
    theirsForged[theirsForged.size() - 1] ^= 0x01;
    // Transform returns an empty optional when the transformer refuses, so EXPECT_FALSE means the
    // packet was refused.
    EXPECT_FALSE(Transform(*inbound, theirsForged));
    EXPECT_TRUE(Transform(*inbound, theirs));
    EXPECT_FALSE(Transform(*inbound, theirs));
}

TEST_P(SrtpInterop, MismatchedKeysOrSuitesOpenNothing)
{
    THolder<ISRTPTransformer> outbound = SRTPOutboundTransformer::Create(GetParam());
    THolder<ISRTPTransformer> other = SRTPOutboundTransformer::Create(GetParam());
    LibreSrtp wrongKey(GetParam(), other->GetKey());
    // This receiver has the right key but the other suite, so it reads the last 4 bytes as the tag
    // where the sender wrote 10, or the other way round.
    LibreSrtp wrongSuite(GetParam() == 1 ? 2 : 1, outbound->GetKey());
    const Bytes sealed = *Transform(*outbound, RtpPacket(7, 1120, 1, Payload(160, 3)));
    Bytes copy = sealed;
    EXPECT_FALSE(wrongKey.Unprotect(copy));
    copy = sealed;
    EXPECT_FALSE(wrongSuite.Unprotect(copy));
}

INSTANTIATE_TEST_SUITE_P(BothSuites, SrtpInterop, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& suite) {
                             return suite.param == 1 ? std::string("Sha1_80") : std::string("Sha1_32");
                         });

} // namespace
