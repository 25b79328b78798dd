#include "engine/media/G711Codec.h"

#include "common/MTReferencedTypeBase.h"

#include <gtest/gtest.h>

extern "C" {
#include <spandsp.h>
}

#include <cstdint>
#include <set>
#include <vector>

namespace {

using MTObjects::THolder;

struct Law {
    const char* name;
    int law;
    std::uint8_t (*referenceEncode)(int);
    std::int16_t (*referenceDecode)(std::uint8_t);
};

std::uint8_t SpanDspUlaw(int x) { return linear_to_ulaw(x); }
std::uint8_t SpanDspAlaw(int x) { return linear_to_alaw(x); }
std::int16_t SpanDspUlawLinear(std::uint8_t c) { return ulaw_to_linear(c); }
std::int16_t SpanDspAlawLinear(std::uint8_t c) { return alaw_to_linear(c); }

const Law laws[] = {
    {"PCMU", G711Codec::muLaw, SpanDspUlaw, SpanDspUlawLinear},
    {"PCMA", G711Codec::aLaw, SpanDspAlaw, SpanDspAlawLinear},
};

THolder<G711Codec> MakeG711Codec(int law)
{
    THolder<G711Codec> codec(new G711Codec());
    codec->SetLaw(law);
    return codec;
}

// The samples whose code differs from the reference coder because the table index truncates toward
// zero: a negative sample just below a decision level (in magnitude) falls into the interval above
// it. mu-law quantises magnitudes and has its decision levels on multiples of 4, so only the zero
// level is crossed; A-law quantises the ones' complement, so every decision level B gives the three
// samples -B-1, -B-2 and -B-3.
std::set<int> TruncatedSamples(int law)
{
    std::set<int> levels{0};
    if (law == G711Codec::aLaw) {
        // A-law decision levels in 16-bit units: 16 steps of 16 in each of the two lowest segments,
        // then 16 steps per segment, doubling in size from 32 to 1024.
        for (int m = 1; m < 32; ++m)
            levels.insert(16 * m);
        for (int segment = 2; segment <= 7; ++segment) {
            for (int m = 0; m < 16; ++m)
                levels.insert((16 + m) << (segment + 3));
        }
    }
    std::set<int> samples;
    for (int level : levels) {
        for (int below = 1; below <= 3; ++below)
            samples.insert(-level - below);
    }
    return samples;
}

TEST(G711Codec, DecodesEveryCodeAsTheReferenceCoder)
{
    std::vector<unsigned char> codes(256);
    for (int c = 0; c < 256; ++c)
        codes[static_cast<std::size_t>(c)] = static_cast<unsigned char>(c);
    for (const Law& law : laws) {
        SCOPED_TRACE(law.name);
        auto codec = MakeG711Codec(law.law);
        std::vector<short> pcm(256);
        int outBytes = 512;
        ASSERT_EQ(codec->Decode(codes.data(), 256, pcm.data(), &outBytes), 0);
        EXPECT_EQ(outBytes, 512);
        for (int c = 0; c < 256; ++c) {
            const auto expected = law.referenceDecode(static_cast<std::uint8_t>(c));
            EXPECT_EQ(pcm[static_cast<std::size_t>(c)], expected) << "code " << c;
        }
    }
}

TEST(G711Codec, EncodesEverySampleAsTheReferenceCoderExceptTheTruncatedOnes)
{
    std::vector<short> pcm;
    for (int x = -32768; x <= 32767; ++x)
        pcm.push_back(static_cast<short>(x));
    const int pcmBytes = static_cast<int>(pcm.size() * 2);

    for (const Law& law : laws) {
        SCOPED_TRACE(law.name);
        auto codec = MakeG711Codec(law.law);
        std::vector<unsigned char> codes(pcm.size());
        int outBytes = static_cast<int>(codes.size());
        ASSERT_EQ(codec->Encode(pcm.data(), pcmBytes, codes.data(), &outBytes), 0);
        ASSERT_EQ(outBytes, 65536);

        const std::set<int> truncated = TruncatedSamples(law.law);
        EXPECT_EQ(truncated.size(), law.law == G711Codec::aLaw ? 384u : 3u);
        for (int x = -32768; x <= 32767; ++x) {
            const unsigned char code = codes[static_cast<std::size_t>(x + 32768)];
            // Every sample is coded as its quotient by 4, truncated toward zero, times 4.
            ASSERT_EQ(code, law.referenceEncode(x / 4 * 4)) << "sample " << x;
            if (truncated.count(x))
                ASSERT_NE(code, law.referenceEncode(x)) << "sample " << x;
            else
                ASSERT_EQ(code, law.referenceEncode(x)) << "sample " << x;
        }
    }
}

TEST(G711Codec, SizesAndShortBuffers)
{
    auto codec = MakeG711Codec(G711Codec::muLaw);
    std::vector<short> pcm(80, 1000);
    std::vector<unsigned char> payload(100, 0xAA);

    EXPECT_EQ(codec->GetEncodedLength(pcm.data(), 160), 80);
    EXPECT_EQ(codec->GetEncodedLength(pcm.data(), 161), 80);
    EXPECT_EQ(codec->GetDecodedLength(payload.data(), 80), 160);

    // Without an output buffer, or with capacity 0, only the size is answered.
    int outBytes = 79;
    EXPECT_EQ(codec->Encode(pcm.data(), 160, nullptr, &outBytes), 80);
    EXPECT_EQ(outBytes, 79);
    outBytes = 0;
    EXPECT_EQ(codec->Encode(pcm.data(), 160, payload.data(), &outBytes), 80);
    EXPECT_EQ(payload[0], 0xAA);

    outBytes = 79;
    EXPECT_EQ(codec->Encode(pcm.data(), 160, payload.data(), &outBytes), IMSRTPCodec::encodeFailed);
    EXPECT_EQ(outBytes, 0);
    EXPECT_EQ(payload[0], 0xAA);

    std::vector<short> decoded(80, 7);
    outBytes = 158;
    EXPECT_EQ(codec->Decode(payload.data(), 80, decoded.data(), &outBytes), IMSRTPCodec::decodeFailed);
    EXPECT_EQ(outBytes, 0);
    EXPECT_EQ(decoded[0], 7);
    outBytes = 0;
    EXPECT_EQ(codec->Decode(payload.data(), 80, decoded.data(), &outBytes), 160);

    // A larger buffer is fine; the count says how much was written.
    outBytes = 100;
    EXPECT_EQ(codec->Encode(pcm.data(), 160, payload.data(), &outBytes), 0);
    EXPECT_EQ(outBytes, 80);
    EXPECT_EQ(payload[80], 0xAA);
}

TEST(G711Codec, LawDecidesNameAndPayloadType)
{
    auto pcmu = MakeG711Codec(G711Codec::muLaw);
    auto pcma = MakeG711Codec(G711Codec::aLaw);
    EXPECT_STREQ(pcmu->GetName(), "PCMU");
    EXPECT_EQ(pcmu->GetPayLoadID(), 0);
    EXPECT_EQ(pcmu->GetAliasID(), 0);
    EXPECT_STREQ(pcma->GetName(), "PCMA");
    EXPECT_EQ(pcma->GetPayLoadID(), 8);
    EXPECT_EQ(pcma->GetAliasID(), 8);
    EXPECT_EQ(pcmu->MinPacketTime(), 1);
    EXPECT_EQ(pcmu->MaxPacketTime(), 60);
    EXPECT_TRUE(pcmu->KnowsExactDecodedDataLength());
}

} // namespace
