// The SRTP transformers against known answers: RFC 3711's key derivation and keystream vectors, a
// published set of protected packets, and an RFC 3711 reference written here on OpenSSL.

#include "ReferenceSrtp.h"
#include "SrtpTestPackets.h"
#include "engine/media/SRTPTransformer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace srtptest;
using MTObjects::THolder;

// Turns hex text into bytes, one byte per pair of digits read with std::stoi in base 16, so "0dcd"
// gives 0x0D, 0xCD. The loop needs both digits of a pair, so an odd last digit is dropped. A pair
// that is not hex makes std::stoi throw.
Bytes Hex(const std::string& text)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Takes its first argument by value and appends to that copy, so the callers' vectors stay as they
// were. The tests use it to put a header in front of a payload.
Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- the reference against the RFC ----

TEST(SrtpReference, MatchesTheKeystreamAndKeyDerivationVectorsOfRfc3711)
{
    // B.2: AES-CM keystream from the session key and the initial counter.
    const Bytes keystream =
        AesCmKeystream(Hex("2B7E151628AED2A6ABF7158809CF4F3C"), Hex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD0000"), 48);
    // 48 bytes are three 16-byte AES blocks, one per line of the expected text, so the test also
    // checks how the counter advances from block to block.
    EXPECT_EQ(keystream, Hex("E03EAD0935C95E80E166B16DD92B4EB4"
                             "D23513162B02D0F72A43A2FE4A5F97AB"
                             "41E95B3BB0A2E8DD477901E4FCA894C0"));
    // B.3: session keys from the master key and salt.
    const SessionKeys keys =
        DeriveSessionKeys(Hex("E1F97A0D3E018BE0D64FA32C06DE4139"), Hex("0EC675AD498AFEEBB6960B3AABE6"));
    // The three session keys differ in length: 16 bytes for encryption, 14 bytes of salt and 20
    // bytes of authentication key.
    EXPECT_EQ(keys.encryption, Hex("C61E7A93744F39EE10734AFE3FF7A087"));
    EXPECT_EQ(keys.salt, Hex("30CBBC08863D8C85D49DB34A9AE1"));
    EXPECT_EQ(keys.auth, Hex("CEBE321F6FF7716B6FD4AB49AF256A156D38BAA4"));
}

// Protected packets published with another SRTP implementation's tests: master key and salt, a
// header of version 0 with only the sequence number set, the payload 00 01 02 03 04 05, and the
// protected payload with its 80-bit tag.
struct KnownPacket {
    // Sequence number of the packet, written into bytes 2 and 3 of its header.
    std::uint16_t sequence;
    // 32 hex digits: the 6 encrypted payload bytes followed by the 10 bytes of the 80-bit tag.
    const char* protectedPayload;
};

// 30 bytes of key material: the 16-byte master key followed by the 14-byte master salt. This is
// the layout the inbound Create takes with a length of 30.
const Bytes kKnownMaster = Hex("0dcd213e4cbcf28f017f6994401e2889"
                               "62776038c06dc9419f6dd9433e7c");
const std::vector<KnownPacket> kKnownPackets = {
    {5000, "6dd37ed599b72d28b1f3a1f00cfbfd08"}, {5001, "da470b2a745365bd2febdc4b6d23f3de"},
    {5002, "6ea7698d246ddcbfec021cd16076c10e"}, {5003, "247e96c87d33a2928d138de0769f08dc"},
    {5004, "754328e43a77599b2edf7b12680b5749"}, {65535, "aff7c2703720839c2c6385150e44ca36"},
};

// A 12-byte RTP header in which every byte is zero except the big-endian sequence number, so 5000
// = 0x1388 puts 0x13 in byte 2 and 0x88 in byte 3.
Bytes KnownHeader(std::uint16_t sequence)
{
    return {0, 0, static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence), 0, 0, 0, 0,
            0, 0, 0, 0};
}

const Bytes kKnownPlain = {0, 1, 2, 3, 4, 5};

// The known packet for a suite: suite 2 carries the first 4 bytes of the same HMAC as its tag.
Bytes KnownProtected(const KnownPacket& known, int suite)
{
    Bytes payload = Hex(known.protectedPayload);
    // Keeps the 6 payload bytes plus TagLength(suite) tag bytes. With a 10-byte tag that is all 16
    // published bytes; with a 4-byte tag the last 6 are cut off.
    payload.resize(kKnownPlain.size() + TagLength(suite));
    return Concat(KnownHeader(known.sequence), payload);
}

TEST(SrtpReference, ReproducesThePublishedPackets)
{
    const SessionKeys keys = DeriveSessionKeys(kKnownMaster.data());
    for (int suite : {srtp_suite::kAesCm128HmacSha1_80, srtp_suite::kAesCm128HmacSha1_32}) {
        for (const KnownPacket& known : kKnownPackets) {
            SCOPED_TRACE(std::to_string(suite) + "/" + std::to_string(known.sequence));
            // The rollover counter is 0 because each packet, 65535 included, is protected as if it
            // were in the first cycle of the 16-bit sequence.
            EXPECT_EQ(ReferenceProtect(keys, Concat(KnownHeader(known.sequence), kKnownPlain), 0, TagLength(suite)),
                      KnownProtected(known, suite));
        }
    }
}

// ---- the transformers against known answers ----

TEST(SrtpTransformer, InboundOpensThePublishedPackets)
{
    for (int suite : {srtp_suite::kAesCm128HmacSha1_80, srtp_suite::kAesCm128HmacSha1_32}) {
        for (const KnownPacket& known : kKnownPackets) {
            SCOPED_TRACE(std::to_string(suite) + "/" + std::to_string(known.sequence));
            // A session per packet: the sequence numbers are far apart and each starts a stream.
            THolder<ISRTPTransformer> inbound = SRTPInboundTransformer::Create(suite, kKnownMaster.data(), 30);
            ASSERT_FALSE(inbound.IsNullOrInvalid());
            EXPECT_EQ(Transform(*inbound, KnownProtected(known, suite)),
                      Concat(KnownHeader(known.sequence), kKnownPlain));
        }
    }
}

TEST(SrtpTransformer, InboundDerivesTheSessionKeysOfRfc3711)
{
    // A packet protected directly with B.3's session keys opens only if the transformer derives
    // exactly those from B.3's master key and salt.
    const SessionKeys b3 = {Hex("C61E7A93744F39EE10734AFE3FF7A087"), Hex("30CBBC08863D8C85D49DB34A9AE1"),
                            Hex("CEBE321F6FF7716B6FD4AB49AF256A156D38BAA4")};
    const Bytes master = Hex("E1F97A0D3E018BE0D64FA32C06DE4139"
                             "0EC675AD498AFEEBB6960B3AABE6");
    for (int suite : {srtp_suite::kAesCm128HmacSha1_80, srtp_suite::kAesCm128HmacSha1_32}) {
        SCOPED_TRACE(suite);
        THolder<ISRTPTransformer> inbound = SRTPInboundTransformer::Create(suite, master.data(), 30);
        const Bytes plain = RtpPacket(4711, 160000, 0xCAFEBABE, Payload(160, 3));
        // Rollover counter 0: sequence 4711 opens a new stream, so no wrap has been counted.
        EXPECT_EQ(Transform(*inbound, ReferenceProtect(b3, plain, 0, TagLength(suite))), plain);
    }
}

TEST(SrtpTransformer, OutboundProtectsAsRfc3711SaysAcrossTheSequenceWrap)
{
    for (int suite : {srtp_suite::kAesCm128HmacSha1_80, srtp_suite::kAesCm128HmacSha1_32}) {
        SCOPED_TRACE(suite);
        THolder<ISRTPTransformer> outbound = SRTPOutboundTransformer::Create(suite);
        ASSERT_FALSE(outbound.IsNullOrInvalid());
        // Each outbound transformer draws its own key, so the reference keys are derived from what
        // GetKey returns.
        const SessionKeys keys = DeriveSessionKeys(outbound->GetKey());
        // Six packets come before the wrap: for i = 0 to 5 the test sends 65530 to 65535 with
        // rollover counter 0. At i = 6 the uint16_t wraps to 0, the check below raises the counter
        // to 1, and i = 6 to 11 send sequences 0 to 5.
        std::uint16_t sequence = 65530;
        std::uint32_t roc = 0;
        for (int i = 0; i < 12; ++i, ++sequence) {
            if (sequence == 0)
                ++roc;
            // Payload lengths run 1, 38, 75 and so on up to 408 at i = 11. They end at many
            // offsets inside a 16-byte block, so partial keystream blocks are covered. The
            // timestamp steps by 160 per packet.
            const Bytes plain = RtpPacket(sequence, 1000u + 160u * static_cast<std::uint32_t>(i), 0x01020304,
                                          Payload(static_cast<std::size_t>(1 + 37 * i), static_cast<std::uint8_t>(i)));
            const auto sealed = Transform(*outbound, plain);
            ASSERT_TRUE(sealed) << i;
            // Counter mode keeps the payload length, so the sealed packet grows by the tag alone.
            EXPECT_EQ(sealed->size(), plain.size() + TagLength(suite));
            EXPECT_EQ(*sealed, ReferenceProtect(keys, plain, roc, TagLength(suite))) << "sequence " << sequence;
        }
    }
}

// ---- keys ----

TEST(SrtpTransformer, InboundKeysAreCutOrPaddedToThirtyBytes)
{
    // Fills the key with distinct bytes 0xA0 to 0xC7, so any shift, cut or padding shows in the
    // comparison.
    Bytes long40(40);
    for (std::size_t i = 0; i < long40.size(); ++i)
        long40[i] = static_cast<std::uint8_t>(0xA0 + i);
    struct Case {
        const char* name;
        int length;
        Bytes expected;
    };
    // Create keeps at most 30 bytes and fills whatever a shorter key leaves with zeros. A length
    // of zero or below copies nothing.
    const std::vector<Case> cases = {
        {"40 bytes: the first 30", 40, Bytes(long40.begin(), long40.begin() + 30)},
        {"30 bytes", 30, Bytes(long40.begin(), long40.begin() + 30)},
        {"20 bytes: the last 10 zero", 20, Concat(Bytes(long40.begin(), long40.begin() + 20), Bytes(10, 0))},
        {"no bytes", 0, Bytes(30, 0)},
        {"negative length", -5, Bytes(30, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Suite 1 is the 80-bit-tag suite, as the name generator of the refusal tests shows.
        THolder<ISRTPTransformer> inbound = SRTPInboundTransformer::Create(1, long40.data(), c.length);
        ASSERT_TRUE(inbound);
        // GetKey exposes the stored 30 bytes of master key and salt.
        EXPECT_EQ(Bytes(inbound->GetKey(), inbound->GetKey() + 30), c.expected);
        EXPECT_TRUE(inbound->IsObjectValid());
    }
}

TEST(SrtpTransformer, EveryOutboundTransformerDrawsItsOwnKey)
{
    std::set<Bytes> keys;
    for (int i = 0; i < 64; ++i) {
        // 1 + i % 2 alternates between suites 1 and 2, so both suites' key draws are checked.
        THolder<ISRTPTransformer> outbound = SRTPOutboundTransformer::Create(1 + i % 2);
        ASSERT_FALSE(outbound.IsNullOrInvalid());
        keys.insert(Bytes(outbound->GetKey(), outbound->GetKey() + 30));
    }
    // 64 distinct entries in the set mean no two transformers drew the same key.
    EXPECT_EQ(keys.size(), 64u);
    EXPECT_EQ(keys.count(Bytes(30, 0)), 0u);
}

TEST(SrtpTransformer, UnknownSuitesMakeTransformersThatPassNothing)
{
    // Suites other than 1 and 2, including negative and large values.
    for (int suite : {0, 3, -1, 100}) {
        SCOPED_TRACE(suite);
        THolder<ISRTPTransformer> outbound = SRTPOutboundTransformer::Create(suite);
        THolder<ISRTPTransformer> inbound = SRTPInboundTransformer::Create(suite, kKnownMaster.data(), 30);
        for (ISRTPTransformer* transformer : {outbound.Get(), inbound.Get()}) {
            // Create still returns an object for an unknown suite; the object reports itself
            // invalid instead.
            ASSERT_NE(transformer, nullptr);
            EXPECT_FALSE(transformer->IsObjectValid());
            const Bytes plain = RtpPacket(1, 2, 3, Payload(20, 1));
            // The 16 spare bytes leave room for a tag. The length check therefore shows that
            // nothing was appended, even though the buffer had space.
            Bytes buffer = Concat(plain, Bytes(16, 0));
            int length = static_cast<int>(plain.size());
            EXPECT_FALSE(transformer->Transform(buffer.data(), &length));
            EXPECT_EQ(length, static_cast<int>(plain.size()));
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), plain) << "left as it was";
        }
    }
}

// ---- refusals ----

class SrtpRefusal : public ::testing::TestWithParam<int> {
protected:
    // The inbound side is keyed with the outbound side's 30 bytes, so the two form a matching
    // pair. The outbound transformer must exist first because its key is read here.
    void SetUp() override
    {
        outbound = SRTPOutboundTransformer::Create(GetParam());
        inbound = SRTPInboundTransformer::Create(GetParam(), outbound->GetKey(), 30);
        ASSERT_FALSE(outbound.IsNullOrInvalid());
        ASSERT_FALSE(inbound.IsNullOrInvalid());
    }

    // Records the plain packet under its sequence number so tests can compare what the inbound
    // side opens. The timestamp is sequence × 160, and each of the 160 payload bytes holds the
    // sequence's low byte.
    Bytes Seal(std::uint16_t sequence)
    {
        plain[sequence] = RtpPacket(sequence, sequence * 160u, 0x5EC0DE, Payload(160, static_cast<std::uint8_t>(sequence)));
        return *Transform(*outbound, plain[sequence]);
    }

    THolder<ISRTPTransformer> outbound;
    THolder<ISRTPTransformer> inbound;
    // Plain packets by sequence number, filled by Seal.
    std::map<std::uint16_t, Bytes> plain;
};

TEST_P(SrtpRefusal, TamperedPacketsAreRefused)
{
    const Bytes sealed = Seal(100);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
    };
    // Offsets in the 12-byte header: the top bit of byte 1 is the marker, bytes 2–3 the sequence,
    // 4–7 the timestamp and 8–11 the SSRC; byte 40 lies in the payload. Every change alters bytes
    // the tag covers or removes tag bytes, so each one must fail.
    const std::vector<Case> cases = {
        {"payload bit", [](Bytes& p) { p[40] ^= 0x01; }},
        {"marker bit in the header", [](Bytes& p) { p[1] ^= 0x80; }},
        {"timestamp", [](Bytes& p) { p[7] ^= 0x10; }},
        {"SSRC", [](Bytes& p) { p[11] ^= 0x01; }},
        {"sequence", [](Bytes& p) { p[3] ^= 0x02; }},
        {"last tag byte", [](Bytes& p) { p.back() ^= 0x80; }},
        {"tag cut off", [](Bytes& p) { p.resize(p.size() - 1); }},
        {"payload cut, tag kept", [](Bytes& p) { p.erase(p.begin() + 20); }},
        {"header only", [](Bytes& p) { p.resize(12); }},
        {"shorter than a header", [](Bytes& p) { p.resize(8); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes a copy, so the untouched packet is still available for the final
        // check.
        Bytes changed = sealed;
        c.change(changed);
        EXPECT_FALSE(Transform(*inbound, changed));
    }
    // Opening the original after ten refusals shows that the refused attempts did not mark
    // sequence 100 as seen.
    EXPECT_EQ(Transform(*inbound, sealed), plain[100]) << "the untouched packet still opens";
}

TEST_P(SrtpRefusal, ReplayedPacketsAreRefused)
{
    const Bytes first = Seal(200);
    const Bytes second = Seal(201);
    const Bytes third = Seal(202);
    // 200 and then 202 open in their order of arrival, leaving 201 unseen.
    EXPECT_EQ(Transform(*inbound, first), plain[200]);
    EXPECT_EQ(Transform(*inbound, third), plain[202]);
    EXPECT_FALSE(Transform(*inbound, first)) << "the same packet again";
    EXPECT_FALSE(Transform(*inbound, third));
    // 201 arrives after 202 yet is accepted once, because it was never seen; the repeat that
    // follows is refused.
    EXPECT_EQ(Transform(*inbound, second), plain[201]) << "late but new";
    EXPECT_FALSE(Transform(*inbound, second));
}

TEST_P(SrtpRefusal, OtherKeysAndOtherSuitesAreRefused)
{
    const Bytes sealed = Seal(300);
    THolder<ISRTPTransformer> stranger = SRTPOutboundTransformer::Create(GetParam());
    // The stranger's key is a separate random draw, so wrongKey differs from inbound in both
    // master key and salt.
    THolder<ISRTPTransformer> wrongKey = SRTPInboundTransformer::Create(GetParam(), stranger->GetKey(), 30);
    EXPECT_FALSE(Transform(*wrongKey, sealed));
    Bytes key(outbound->GetKey(), outbound->GetKey() + 30);
    key[29] ^= 1; // the salt's last byte
    THolder<ISRTPTransformer> wrongSalt = SRTPInboundTransformer::Create(GetParam(), key.data(), 30);
    EXPECT_FALSE(Transform(*wrongSalt, sealed));
    // Swaps 1 and 2: the same key with the other tag length splits payload and tag at the wrong
    // place.
    const int otherSuite = GetParam() == 1 ? 2 : 1;
    THolder<ISRTPTransformer> wrongSuite = SRTPInboundTransformer::Create(otherSuite, outbound->GetKey(), 30);
    EXPECT_FALSE(Transform(*wrongSuite, sealed));
    // After three refusals by other transformers, the matching one still opens the packet.
    EXPECT_EQ(Transform(*inbound, sealed), plain[300]);
}

TEST_P(SrtpRefusal, ProtectingOnePacketTwiceIsRefused)
{
    // Sending the same packet again must reuse its protected bytes: a second protect of one
    // sequence number would reuse the keystream.
    const Bytes packet = RtpPacket(400, 64000, 0x5EC0DE, Payload(4, 9));
    ASSERT_TRUE(Transform(*outbound, packet));
    EXPECT_FALSE(Transform(*outbound, packet));
}

INSTANTIATE_TEST_SUITE_P(BothSuites, SrtpRefusal,
                         ::testing::Values(srtp_suite::kAesCm128HmacSha1_80, srtp_suite::kAesCm128HmacSha1_32),
                         [](const ::testing::TestParamInfo<int>& suite) {
                             // Gives the two instantiations readable names; parameter 1 is the
                             // 80-bit-tag suite.
                             return suite.param == 1 ? std::string("Sha1_80") : std::string("Sha1_32");
                         });

// ---- threads ----

TEST(SrtpTransformerThreads, SessionsMadeUsedAndDroppedOnManyThreads)
{
    constexpr int kThreads = 8;
    std::atomic<int> opened{0};
    std::vector<std::thread> threads;
    // One outbound transformer that every thread uses at once. Its results are ignored; it only
    // adds concurrent calls on a single session.
    THolder<ISRTPTransformer> shared = SRTPOutboundTransformer::Create(1);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Each thread and round creates its own pair, alternating suites by (t + round) %
                // 2.
                THolder<ISRTPTransformer> outbound = SRTPOutboundTransformer::Create(1 + (t + round) % 2);
                THolder<ISRTPTransformer> inbound =
                    SRTPInboundTransformer::Create(1 + (t + round) % 2, outbound->GetKey(), 30);
                for (std::uint16_t sequence = 0; sequence < 20; ++sequence) {
                    // The SSRC is the thread number, so packets from different threads differ.
                    const Bytes plain = RtpPacket(sequence, sequence * 160u, static_cast<std::uint32_t>(t), Payload(160, 1));
                    const auto sealed = Transform(*outbound, plain);
                    if (sealed && Transform(*inbound, *sealed) == plain)
                        ++opened;
                    // A stray second user of one session is kept in order by its lock.
                    Transform(*shared, RtpPacket(static_cast<std::uint16_t>(round * 100 + sequence), 0,
                                                 static_cast<std::uint32_t>(100 + t), Payload(20, 2)));
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // 8 threads × 20 rounds × 20 packets = 3200: every packet sealed by a private pair must open
    // to its plain bytes.
    EXPECT_EQ(opened.load(), kThreads * 20 * 20);
}

} // namespace
