// The value of SDP "crypto" attributes: what the offers and answers write and what they accept.

#include "engine/media/SrtpCryptoAttribute.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using MTObjects::THolder;

// 30 bytes 00 01 ... 1D, and their Base64 text.
const std::string kKeyText = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";

std::vector<unsigned char> CountingKey()
{
    std::vector<unsigned char> key(30);
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(i);
    return key;
}

// The suite numbers 1 and 2 map to their names, and 0 and 3 on either side of that range both map
// to an empty name rather than to a null pointer.
TEST(SrtpCryptoAttribute, SuiteNames)
{
    EXPECT_STREQ(SrtpSuiteName(1), "AES_CM_128_HMAC_SHA1_80");
    EXPECT_STREQ(SrtpSuiteName(2), "AES_CM_128_HMAC_SHA1_32");
    EXPECT_STREQ(SrtpSuiteName(0), "");
    EXPECT_STREQ(SrtpSuiteName(3), "");
}

// The tag is written in decimal as given, as 12 shows, and is followed by one blank, the suite
// name, another blank, "inline:" and the Base64 of all 30 key bytes.
TEST(SrtpCryptoAttribute, FormatWritesTagSuiteAndInlineKey)
{
    const auto key = CountingKey();
    EXPECT_EQ(FormatCryptoAttribute(1, 1, key.data()), "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKeyText);
    EXPECT_EQ(FormatCryptoAttribute(12, 2, key.data()), "12 AES_CM_128_HMAC_SHA1_32 inline:" + kKeyText);
}

TEST(SrtpCryptoAttribute, ParseTakesWhatPeersWrite)
{
    // The tag and suite fields are the expected results and are read only when parses is true, so
    // the refused cases just carry 0, 0.
    struct Case {
        const char* name;
        std::string value;
        bool parses;
        int tag;
        int suite;
    };
    // A lifetime after "|" and session parameters after a blank are accepted and ignored. Any key
    // index is refused. A missing, negative or ten-digit tag still parses but gives tag 0, while
    // nine digits keep their value. The key text must be exactly 40 characters and must decode to
    // 30 bytes.
    const std::vector<Case> cases = {
        {"suite 1", "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKeyText, true, 1, 1},
        {"suite 2", "2 AES_CM_128_HMAC_SHA1_32 inline:" + kKeyText, true, 2, 2},
        {"lifetime as a power of two", "3 AES_CM_128_HMAC_SHA1_80 inline:" + kKeyText + "|2^20", true, 3, 1},
        {"lifetime in packets", "4 AES_CM_128_HMAC_SHA1_32 inline:" + kKeyText + "|1048576", true, 4, 2},
        {"session parameters", "7 AES_CM_128_HMAC_SHA1_32 inline:" + kKeyText + " KDR=0 UNENCRYPTED_SRTCP", true, 7, 2},
        {"lifetime, then session parameters", "8 AES_CM_128_HMAC_SHA1_80 inline:" + kKeyText + "|2^31 KDR=1", true, 8, 1},
        // Every packet of such a peer would carry the key index, which our sessions cannot read.
        {"lifetime and key index", "3 AES_CM_128_HMAC_SHA1_80 inline:" + kKeyText + "|2^20|1:4", false, 0, 0},
        {"lifetime and a 32-bit key index", "7 AES_CM_128_HMAC_SHA1_32 inline:" + kKeyText + "|2^31|1:32", false, 0, 0},
        {"key index without lifetime", "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKeyText + "|1:4", false, 0, 0},
        {"key index, then session parameters", "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKeyText + "|2^20|5:2 KDR=0",
         false, 0, 0},
        {"no tag", " AES_CM_128_HMAC_SHA1_80 inline:" + kKeyText, true, 0, 1},
        {"tag of ten digits", "1234567890 AES_CM_128_HMAC_SHA1_80 inline:" + kKeyText, true, 0, 1},
        {"negative tag", "-4 AES_CM_128_HMAC_SHA1_80 inline:" + kKeyText, true, 0, 1},
        {"tag of nine digits", "999999999 AES_CM_128_HMAC_SHA1_32 inline:" + kKeyText, true, 999999999, 2},
        {"suite without blank after", "1 AES_CM_128_HMAC_SHA1_80inline:" + kKeyText, false, 0, 0},
        {"other suite", "1 AES_256_CM_HMAC_SHA1_80 inline:" + kKeyText, false, 0, 0},
        {"GCM suite", "1 AEAD_AES_128_GCM inline:" + kKeyText, false, 0, 0},
        {"F8 suite", "1 F8_128_HMAC_SHA1_80 inline:" + kKeyText, false, 0, 0},
        {"lower-case suite", "1 aes_cm_128_hmac_sha1_80 inline:" + kKeyText, false, 0, 0},
        {"no inline", "1 AES_CM_128_HMAC_SHA1_80 " + kKeyText, false, 0, 0},
        {"39 key characters", "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKeyText.substr(0, 39), false, 0, 0},
        {"40 characters of 29 bytes", "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKeyText.substr(0, 38) + "A=", false, 0, 0},
        {"40 characters of 28 bytes", "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKeyText.substr(0, 38) + "==", false, 0, 0},
        {"not Base64", "1 AES_CM_128_HMAC_SHA1_80 inline:" + kKeyText.substr(0, 39) + "*", false, 0, 0},
        {"no Base64 at all", "1 AES_CM_128_HMAC_SHA1_80 inline:" + std::string(40, '!'), false, 0, 0},
        {"empty", "", false, 0, 0},
    };
    // SCOPED_TRACE names the failing case. ASSERT_EQ on the parse result stops the whole table at
    // the first case that parses when it shouldn't, or the other way round.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SrtpCryptoAttribute parsed;
        ASSERT_EQ(ParseCryptoAttribute(c.value, &parsed), c.parses);
        // The fields of a refused value are never looked at.
        if (!c.parses)
            continue;
        EXPECT_EQ(parsed.tag, c.tag);
        EXPECT_EQ(parsed.suite, c.suite);
        // A key decoded even one byte wrong differs from the counting bytes, so this check catches
        // any shift or truncation in the Base64 decoding.
        EXPECT_EQ(std::vector<unsigned char>(parsed.key, parsed.key + 30), CountingKey());
    }
}

// This is the full key round trip for each suite. An outbound key is formatted, parsed and used to
// build an inbound transformer, and that transformer must then open what the outbound one sealed.
TEST(SrtpCryptoAttribute, AnOutboundKeyGoesThroughTheAttributeIntoAnInboundTransformer)
{
    for (int suite : {1, 2}) {
        SCOPED_TRACE(suite);
        THolder<ISRTPTransformer> outbound = SRTPOutboundTransformer::Create(suite);
        // The helper has to return the very pointer that GetKey returns, not merely equal bytes.
        const unsigned char* key = SrtpTransformerKey(THolder<IPacketTransformer>(outbound));
        ASSERT_EQ(key, outbound->GetKey());
        SrtpCryptoAttribute parsed;
        ASSERT_TRUE(ParseCryptoAttribute(FormatCryptoAttribute(4, suite, key), &parsed));
        EXPECT_EQ(parsed.tag, 4);
        EXPECT_EQ(parsed.suite, suite);
        THolder<ISRTPTransformer> inbound = SRTPInboundTransformer::Create(parsed.suite, parsed.key, 30);

        // The packet has a 12-byte RTP header with sequence 1, timestamp 160 and SSRC 01020304,
        // followed by 4 payload bytes.
        std::vector<unsigned char> packet = {0x80, 0, 0, 1, 0, 0, 0, 160, 1, 2, 3, 4, 9, 9, 9, 9};
        const std::vector<unsigned char> plain = packet;
        // This leaves room after the 16 bytes for the tag of 10 or 4 bytes. length carries the
        // packet's real size in and out of each Transform call.
        packet.resize(64);
        int length = static_cast<int>(plain.size());
        ASSERT_TRUE(outbound->Transform(packet.data(), &length));
        // Opening the packet brings length back to 16, so only that prefix is compared with the
        // plain bytes.
        ASSERT_TRUE(inbound->Transform(packet.data(), &length));
        EXPECT_EQ(std::vector<unsigned char>(packet.begin(), packet.begin() + length), plain);
    }
}

TEST(SrtpCryptoAttribute, OnlyValidSrtpTransformersHaveAKey)
{
    // This transformer is valid and passes every packet unchanged, so a null key for it comes from
    // its type and not from invalidity.
    class Plain : public IPacketTransformer {
    public:
        bool IsObjectValid() const override { return true; }
        bool Transform(unsigned char*, int*) override { return true; }
    };
    EXPECT_EQ(SrtpTransformerKey(THolder<IPacketTransformer>()), nullptr);
    EXPECT_EQ(SrtpTransformerKey(THolder<IPacketTransformer>(new Plain())), nullptr);
    // Suite 9 is unknown, so this SRTP transformer has no session and yields no key.
    EXPECT_EQ(SrtpTransformerKey(THolder<IPacketTransformer>(SRTPOutboundTransformer::Create(9))), nullptr);
}

} // namespace
