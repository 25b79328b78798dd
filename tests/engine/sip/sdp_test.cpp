/*
 * Unit tests for the SDP layer, run in four steps: parsing and writing bodies, building the local
 * offer's media, answering a remote body, and stepping the hold state. Bodies are written with
 * bare LF for readability and passed through crlf before sdp::Parse, except where a test checks LF
 * input or builds CRLF text itself. Answer tests go through the Negotiation helper, which turns a
 * body into an sdp::RemoteInput with a codec factory and a fake media opener, then calls
 * sdp::TakeRemote. Hold and direction checks call sdp::RemoteDirection and sdp::HoldTransition
 * directly with table-driven states.
 */
#include "engine/media/CodecFactory.h"
#include "engine/sip/SdpCodec.h"
#include "engine/sip/SdpNegotiation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using MTObjects::THolder;

namespace {

// Turns each LF into CRLF, so "v=0\n" becomes "v=0\r\n"; a body that already holds "\r\n" would
// come out with "\r\r\n", so callers pass LF-only text.
std::string crlf(std::string text)
{
    std::string out;
    for (char c : text) {
        // The CR goes in before the LF itself is appended, giving the CRLF order that SDP lines
        // use.
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Shared by the round-trip, truncation and answer tests as inline key material, so that two
// different keys can be told apart in the results.
const std::string kKeyA = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd"; // bytes 0..29
const std::string kKeyB = "HRwbGhkYFxYVFBMSERAPDg0MCwoJCAcGBQQDAgEA"; // bytes 29..0

} // namespace

TEST(SdpCodec, RoundTripsOffers)
{
    struct Case {
        const char* what;
        std::string body;
        size_t media;
    };
    // Each case records how many m= sections the parse must find, so that a parse that silently
    // drops a section fails before the round trip is compared.
    const std::vector<Case> cases = {
        {"several codecs with dynamic types and telephone-event",
         "v=0\no=- 1 2 IN IP4 10.0.0.1\ns=call\nc=IN IP4 10.0.0.1\nt=0 0\n"
         "m=audio 4000 RTP/AVP 0 8 3 97 101\na=rtpmap:0 PCMU/8000\na=rtpmap:8 PCMA/8000\na=rtpmap:3 GSM/8000\n"
         "a=rtpmap:97 iLBC/8000\na=fmtp:97 mode=30\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n"
         "a=ptime:20\na=sendrecv\n",
         1},
        {"ptime 60 and an rtcp port", "v=0\no=- 7 7 IN IP4 10.0.0.2\ns=-\nc=IN IP4 10.0.0.2\nt=0 0\n"
         "m=audio 4002 RTP/AVP 18\na=rtpmap:18 G729/8000\na=fmtp:18 annexb=no\na=ptime:60\na=rtcp:4009\n", 1},
        {"ptime 30, static type without rtpmap", "v=0\no=- 7 7 IN IP4 10.0.0.2\ns=-\nc=IN IP4 10.0.0.2\nt=0 0\n"
         "m=audio 4002 RTP/AVP 0\na=ptime:30\n", 1},
        {"SRTP then plain with crypto lines",
         "v=0\no=x 5 6 IN IP4 192.168.1.5\ns=-\nc=IN IP4 192.168.1.5\nt=0 0\n"
         "m=audio 5000 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kKeyA + "\n"
         "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:" + kKeyB + "|2^20|1:32\n"
         "m=audio 5000 RTP/AVP 0\n", 2},
        {"port 0 video beside audio", "v=0\no=- 1 1 IN IP4 1.2.3.4\ns=-\nc=IN IP4 1.2.3.4\nt=0 0\n"
         "m=video 0 RTP/AVP 31\nm=audio 6000 RTP/AVP 8\n", 2},
        {"c= line only at session level, media-level c= elsewhere",
         "v=0\no=- 1 1 IN IP4 1.2.3.4\ns=-\nc=IN IP4 1.2.3.4\nt=0 0\nm=audio 6000 RTP/AVP 8\n"
         "m=audio 6002 RTP/AVP 0\nc=IN IP4 5.6.7.8\n", 2},
        {"session attributes and t38", "v=0\no=- 1 1 IN IP4 1.2.3.4\ns=-\nc=IN IP4 0.0.0.0\nt=0 0\na=sendonly\n"
         "m=image 7000 udptl t38\na=T38FaxVersion:0\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        // The first parse reads the CRLF form; its result is the reference for everything that
        // follows.
        auto first = sdp::Parse(crlf(c.body), &error);
        ASSERT_TRUE(first) << error;
        EXPECT_EQ(first->media.size(), c.media);
        // The written text is parsed again, so any field that Write drops or changes makes the two
        // models differ.
        const std::string written = sdp::Write(*first);
        auto second = sdp::Parse(written, &error);
        ASSERT_TRUE(second) << error << "\n" << written;
        EXPECT_EQ(*second, *first) << written;
        // Writing the reparsed model must give the same bytes, so Write of a parsed model is a
        // fixed point after one pass.
        EXPECT_EQ(sdp::Write(*second), written);
        // A body with bare LF line ends reads the same.
        auto lf = sdp::Parse(c.body);
        ASSERT_TRUE(lf);
        EXPECT_EQ(*lf, *first);
    }
}

TEST(SdpCodec, ReadsWhatTheModelHolds)
{
    auto session = sdp::Parse(crlf("v=0\no=- 1 2 IN IP4 10.0.0.1\ns=x\nc=IN IP4 10.0.0.1\nt=0 0\n"
                                   "m=audio 4000/2 RTP/AVP 0 97\na=rtpmap:97 speex/16000/1\na=fmtp:97 vbr=on\n"
                                   "a=rtcp:4001 IN IP4 10.0.0.1\nc=IN IP4 10.0.0.9\n"));
    ASSERT_TRUE(session);
    const SdpMedia& audio = session->media.at(0);
    EXPECT_EQ(audio.port, 4000);
    ASSERT_EQ(audio.formats.size(), 2u);
    // Type 0 has no rtpmap line, yet the model holds PCMU at 8000 with empty parameters, so static
    // payload types are filled in by the parser.
    EXPECT_EQ(audio.formats[0], (SdpFormat {"0", "PCMU", 8000, ""}));
    // The rtpmap's third field ("/1") has no place in SdpFormat; only id, name, rate and the fmtp
    // text are compared.
    EXPECT_EQ(audio.formats[1], (SdpFormat {"97", "speex", 16000, "vbr=on"}));
    EXPECT_EQ(audio.FindAttribute("rtcp")->value, "4001 IN IP4 10.0.0.1");
    // The media-level c= address wins over the session-level 10.0.0.1.
    EXPECT_EQ(session->ConnectionOf(audio), "10.0.0.9");
    EXPECT_EQ(session->sessionName, "x");
}

TEST(SdpCodec, RefusesBrokenBodies)
{
    // Already in CRLF form, so these bodies go to Parse unchanged and never through crlf.
    const std::string head = "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=-\r\nc=IN IP4 1.2.3.4\r\nt=0 0\r\n";
    std::string manyMedia = head;
    // Seventeen m= lines, each valid alone, so only their count can cause the refusal.
    for (int i = 0; i < 17; ++i)
        manyMedia += "m=audio 4000 RTP/AVP 0\r\n";
    std::string manyFormats = head + "m=audio 4000 RTP/AVP";
    // Payload types 0 to 64 are all distinct and in range, so only the count of formats is at
    // fault.
    for (int i = 0; i < 65; ++i)
        manyFormats += " " + std::to_string(i);
    std::string manyAttributes = head + "m=audio 4000 RTP/AVP 0\r\n";
    // The attribute names x0 to x64 are all distinct, so only the count of attributes is at fault.
    for (int i = 0; i < 65; ++i)
        manyAttributes += "a=x" + std::to_string(i) + "\r\n";
    struct Case {
        const char* what;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"no version", "o=- 1 1 IN IP4 1.2.3.4\r\n"},
        {"version 1", "v=1\r\no=- 1 1 IN IP4 1.2.3.4\r\n"},
        {"no origin", "v=0\r\ns=-\r\n"},
        {"origin with five fields", "v=0\r\no=- 1 IN IP4 1.2.3.4\r\n"},
        {"origin id not a number", "v=0\r\no=- x 1 IN IP4 1.2.3.4\r\n"},
        {"line without =", head + "m audio\r\n"},
        {"port above 65535", head + "m=audio 65536 RTP/AVP 0\r\n"},
        {"negative port", head + "m=audio -1 RTP/AVP 0\r\n"},
        {"port not a number", head + "m=audio 40a0 RTP/AVP 0\r\n"},
        {"huge port", head + "m=audio 99999999999999999999999 RTP/AVP 0\r\n"},
        {"payload type 128", head + "m=audio 4000 RTP/AVP 128\r\n"},
        {"payload type repeated", head + "m=audio 4000 RTP/AVP 0 0\r\n"},
        {"media line without protocol", head + "m=audio 4000\r\n"},
        {"IPv4 address out of range", head + "m=audio 4000 RTP/AVP 0\r\nc=IN IP4 300.1.1.1\r\n"},
        {"host name in c=", "v=0\r\no=- 1 1 IN IP4 a\r\ns=-\r\nc=IN IP4 pbx.example\r\n"},
        {"c= with two fields", "v=0\r\no=- 1 1 IN IP4 a\r\ns=-\r\nc=IN 1.2.3.4\r\n"},
        {"rtpmap without rate", head + "m=audio 4000 RTP/AVP 97\r\na=rtpmap:97 speex\r\n"},
        {"rtpmap rate zero", head + "m=audio 4000 RTP/AVP 97\r\na=rtpmap:97 speex/0\r\n"},
        {"rtpmap rate not a number", head + "m=audio 4000 RTP/AVP 97\r\na=rtpmap:97 speex/8k\r\n"},
        {"attribute without name", head + "m=audio 4000 RTP/AVP 0\r\na=:x\r\n"},
        {"NUL inside a line", head + std::string("a=x\0y\r\n", 7)},
        {"line too long", head + "a=x:" + std::string(2000, 'y') + "\r\n"},
        {"body too large", head + std::string(20000, '\n')},
        {"seventeen media", manyMedia},
        {"sixty-five formats", manyFormats + "\r\n"},
        {"sixty-five attributes", manyAttributes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        // Every broken body must give no session and fill the error text; an empty error would
        // leave a caller nothing to log.
        EXPECT_FALSE(sdp::Parse(c.body, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(SdpCodec, SurvivesEveryTruncationAndByteFlipOfAnOffer)
{
    // An SRTP offer with dynamic types, fmtp and crypto lines, so truncations and byte flips hit
    // every kind of line the parser reads.
    const std::string body = crlf("v=0\no=- 1 2 IN IP4 10.0.0.1\ns=call\nc=IN IP4 10.0.0.1\nt=0 0\n"
                                  "m=audio 4000 RTP/SAVP 0 8 101\na=rtpmap:101 telephone-event/8000\n"
                                  "a=fmtp:101 0-15\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kKeyA + "\n");
    // Every prefix, from the empty string to the whole body, is parsed; the results are ignored,
    // so the test only requires that Parse returns.
    for (size_t length = 0; length <= body.size(); ++length)
        (void)sdp::Parse(body.substr(0, length));
    for (size_t at = 0; at < body.size(); ++at) {
        // Each position gets each of seven replacement bytes, among them NUL, a line end,
        // separators and a high byte, giving seven parses per byte of the body.
        for (char replacement : {'\0', '\n', ' ', ':', '/', '9', '\xff'}) {
            std::string broken = body;
            broken[at] = replacement;
            // A flipped body that still parses is written and parsed again, so Write must cope
            // with any model that Parse accepts.
            if (auto session = sdp::Parse(broken))
                (void)sdp::Parse(sdp::Write(*session));
        }
    }
}

TEST(SdpOffer, BuildsMediaFromTheCodecListAndSrtpMode)
{
    sdp::OfferInput input;
    input.rtpPort = 4000;
    input.rtcpPort = 4001;
    input.packetTime = 30;
    // Two static codecs; the telephone event is added as a third format after them.
    input.formats = {{"0", "PCMU", 8000, ""}, {"3", "GSM", 8000, ""}};
    input.telephoneEvent = SdpFormat {"101", "telephone-event", 8000, "0-15"};
    SrtpCryptoAttribute crypto;
    crypto.tag = 1;
    crypto.suite = srtp_suite::kAesCm128HmacSha1_80;
    std::memset(crypto.key, 'k', sizeof crypto.key);
    input.crypto = {crypto};

    struct Case {
        std::uint32_t mode;
        std::vector<std::string> protocols;
    };
    // The expectations pair mode 10 with a plain medium, 1 with a secure one and 3 with a secure
    // medium followed by a plain one.
    for (const Case& c : std::vector<Case> {{10, {"RTP/AVP"}}, {1, {"RTP/SAVP"}}, {3, {"RTP/SAVP", "RTP/AVP"}}}) {
        SCOPED_TRACE(c.mode);
        input.srtpMode = c.mode;
        auto media = sdp::BuildOfferMedia(input);
        ASSERT_EQ(media.size(), c.protocols.size());
        for (size_t i = 0; i < media.size(); ++i) {
            EXPECT_EQ(media[i].protocol, c.protocols[i]);
            EXPECT_EQ(media[i].port, 4000);
            ASSERT_EQ(media[i].formats.size(), 3u);
            EXPECT_EQ(media[i].formats[2].name, "telephone-event");
            EXPECT_EQ(media[i].FindAttribute("ptime")->value, "30");
            // With rtcpPort one above rtpPort no rtcp attribute is written; the later case with
            // 4007 shows it appears when the ports are not adjacent.
            EXPECT_FALSE(media[i].HasAttribute("rtcp"));
            EXPECT_TRUE(media[i].HasAttribute("sendrecv"));
            // Crypto lines go only on the RTP/SAVP medium, never on the plain fallback.
            EXPECT_EQ(media[i].HasAttribute("crypto"), c.protocols[i] == "RTP/SAVP");
        }
    }

    input.srtpMode = 10;
    input.rtcpPort = 4007;
    input.holding = true;
    // An id of "-1" keeps the telephone event out of the formats, leaving the two codecs.
    input.telephoneEvent = SdpFormat {"-1", "telephone-event", 8000, "0-15"};
    auto media = sdp::BuildOfferMedia(input);
    ASSERT_EQ(media.size(), 1u);
    EXPECT_EQ(media[0].FindAttribute("rtcp")->value, "4007");
    // holding turns the direction attribute from sendrecv into sendonly.
    EXPECT_TRUE(media[0].HasAttribute("sendonly"));
    EXPECT_EQ(media[0].formats.size(), 2u);

    // SRTP alone with no keys offers nothing.
    input.srtpMode = 1;
    input.crypto.clear();
    EXPECT_TRUE(sdp::BuildOfferMedia(input).empty());
}

namespace {

// Test double around sdp::TakeRemote: it records every host whose media was opened and can make
// opening fail, so tests check both the outcome and whether media were touched.
struct Negotiation {
    LineParams params;
    bool isOffer = true;
    bool openFails = false;
    std::vector<std::string> opened;
    // Codecs the call already holds, keyed by payload type; TakeRemote reads it and may reuse the
    // type.
    std::map<int, THolder<IMSRTPCodec>> existing;

    sdp::RemoteOutcome Take(const std::string& body)
    {
        auto remote = sdp::Parse(crlf(body));
        // A body that fails to parse is flagged here but still goes on as an empty session, so the
        // caller sees both failures.
        EXPECT_TRUE(remote);
        sdp::RemoteInput input;
        input.isOffer = isOffer;
        input.params = params;
        input.createCodec = [](const SdpFormat& f) { return sdp::CreateCodecFor(*GetCodecFactory(), f); };
        // Stands in for opening the RTP and RTCP sockets: it reports local ports 7000 and 7001,
        // which then appear in the answer.
        input.openMedia = [this](const std::string& host, int* rtp, int* rtcp) {
            opened.push_back(host);
            *rtp = 7000;
            *rtcp = 7001;
            return !openFails;
        };
        return sdp::TakeRemote(remote ? *remote : SdpSession(), input, existing);
    }
};

const std::string kHead = "v=0\no=- 1 1 IN IP4 10.1.1.1\ns=-\nc=IN IP4 10.1.1.1\nt=0 0\n";

} // namespace

TEST(SdpAnswer, TakesTheFirstUsableAudioMedium)
{
    Negotiation n;
    auto out = n.Take(kHead + "m=video 5000 RTP/AVP 31\nm=audio 6000 RTP/AVP 0 8 101\na=rtpmap:101 telephone-event/8000\n"
                              "a=fmtp:101 0-15\nm=audio 6002 RTP/AVP 0\n");
    ASSERT_TRUE(out.accepted);
    // Index 1 is the first audio medium; the video at 0 is skipped and the second audio at 2 is
    // never tried.
    EXPECT_EQ(out.acceptedIndex, 1u);
    // The answer keeps one m= line per offered medium, and each unused one is answered with port
    // 0.
    ASSERT_EQ(out.answerMedia.size(), 3u);
    EXPECT_EQ(out.answerMedia[0].name, "video");
    EXPECT_EQ(out.answerMedia[0].port, 0);
    EXPECT_EQ(out.answerMedia[1].port, 7000);
    EXPECT_EQ(out.answerMedia[2].port, 0);
    ASSERT_EQ(out.answerMedia[1].formats.size(), 3u);
    EXPECT_EQ(out.answerMedia[1].formats[0].name, "PCMU");
    EXPECT_EQ(out.answerMedia[1].formats[2].name, "telephone-event");
    // PCMU is the first of the offer's formats that the codec factory can make, so it becomes the
    // send codec.
    EXPECT_EQ(out.sendPayloadType, 0);
    EXPECT_EQ(std::string(out.sendCodec->GetName()), "PCMU");
    EXPECT_EQ(out.remoteAddress, "10.1.1.1");
    EXPECT_EQ(out.remoteRtpPort, 6000);
    // No a=rtcp in the offer, so the RTCP port is the RTP port plus one: 6000 gives 6001.
    EXPECT_EQ(out.remoteRtcpPort, 6001);
    ASSERT_TRUE(out.telephoneEvent);
    EXPECT_EQ(out.telephoneEvent->id, "101");
    // Exactly one open, for the accepted medium, at the session-level connection address.
    EXPECT_EQ(n.opened, std::vector<std::string> {"10.1.1.1"});
    // The answer reads back as valid SDP.
    SdpSession answer;
    answer.media = out.answerMedia;
    // The answer media alone are not a full body; FinishBody adds the session part before Write,
    // and the result must parse.
    sdp::FinishBody(answer, "127.0.0.1", 5, 6);
    EXPECT_TRUE(sdp::Parse(sdp::Write(answer)));
}

TEST(SdpAnswer, FollowsTheLineCodecListAndRtcpAttribute)
{
    Negotiation n;
    // The lower-case name still matches PCMU, so the line's codec list is compared without regard
    // to case.
    n.params.codecs = {"pcmu"};
    // The offer lists PCMA first; only PCMU survives the line's list, so the order of the offer
    // gives way to the list.
    auto out = n.Take(kHead + "m=audio 6000 RTP/AVP 8 0\na=rtcp:6111\n");
    ASSERT_TRUE(out.accepted);
    ASSERT_EQ(out.answerMedia[0].formats.size(), 1u);
    EXPECT_EQ(out.answerMedia[0].formats[0].name, "PCMU");
    EXPECT_EQ(out.sendPayloadType, 0);
    // An a=rtcp attribute overrides the plus-one rule.
    EXPECT_EQ(out.remoteRtcpPort, 6111);
}

TEST(SdpAnswer, RefusesAudioWithoutASharedCodec)
{
    struct Case {
        const char* what;
        std::string media;
    };
    const std::vector<Case> cases = {
        {"only an unknown codec", "m=audio 6000 RTP/AVP 97\na=rtpmap:97 AMR-WB/16000\n"},
        {"only telephone-event", "m=audio 6000 RTP/AVP 101\na=rtpmap:101 telephone-event/8000\n"},
        {"a dynamic type without rtpmap", "m=audio 6000 RTP/AVP 96\n"},
        {"codecs outside the line's list", "m=audio 6000 RTP/AVP 8\n"},
        {"port 0", "m=audio 0 RTP/AVP 0\n"},
        {"no connection address", "m=audio 6000 RTP/AVP 0\n"},
        {"SRTP not accepted by default", "m=audio 6000 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kKeyA + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Negotiation n;
        n.params.codecs = {"PCMU", "GSM"};
        // The case is matched by its description, so renaming that case silently gives it a body
        // that has a c= line.
        const std::string head = std::string(c.what) == "no connection address"
            ? "v=0\no=- 1 1 IN IP4 10.1.1.1\ns=-\nt=0 0\n" : kHead;
        auto out = n.Take(head + c.media);
        EXPECT_FALSE(out.accepted);
        ASSERT_EQ(out.answerMedia.size(), 1u);
        EXPECT_EQ(out.answerMedia[0].port, 0);
        // A refused medium still carries at least one format, because an m= line with none would
        // not parse.
        EXPECT_FALSE(out.answerMedia[0].formats.empty()) << "an m= line needs a format";
        EXPECT_TRUE(n.opened.empty()) << "no media opened for a refused medium";
    }
}

TEST(SdpAnswer, SrtpModesChooseTheMedium)
{
    const std::string offer = kHead + "m=audio 6000 RTP/SAVP 0\na=crypto:3 AES_CM_128_HMAC_SHA1_32 inline:" + kKeyA
        + "\nm=audio 6002 RTP/AVP 0\n";
    struct Case {
        const char* what;
        std::uint32_t mode;
        std::list<std::int32_t> suites;
        // The index of the medium that is taken: 0 is the secure one and 1 the plain one of the
        // offer.
        size_t accepted;
        std::string protocol;
    };
    const std::vector<Case> cases = {
        {"plain only (default)", 10, {1, 2}, 1, "RTP/AVP"},
        {"SRTP with the suite", 4, {2}, 0, "RTP/SAVP"},
        {"SRTP or plain, suite not allowed", 12, {1}, 1, "RTP/AVP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Negotiation n;
        n.params.srtpMode = c.mode;
        n.params.srtpSuites = c.suites;
        auto out = n.Take(offer);
        ASSERT_TRUE(out.accepted);
        EXPECT_EQ(out.acceptedIndex, c.accepted);
        EXPECT_EQ(out.protocol, c.protocol);
        EXPECT_EQ(out.answerMedia.size(), 2u);
        // A remote key is reported only when the secure medium is the one taken.
        EXPECT_EQ(out.remoteCrypto.has_value(), c.protocol == "RTP/SAVP");
        if (out.remoteCrypto) {
            EXPECT_EQ(out.remoteCrypto->tag, 3);
        }
    }
}

// The key the call takes is the one of the first crypto line that it can use: one of a suite the line
// accepts, without a key index (our sessions have none). Without such a line the medium is refused.
TEST(SdpAnswer, TheRemoteKeyComesFromTheFirstUsableCryptoLine)
{
    struct Case {
        const char* what;
        std::string cryptoLines;
        std::list<std::int32_t> suites;
        // Zero stands for a refused medium, for which suite and key are unused and key is null.
        int tag; // 0: the medium is refused
        int suite;
        const std::string* key;
    };
    // A usable second crypto line that the first three cases fall back to whenever the first line
    // is passed over.
    const std::string line80 = "a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:" + kKeyB + "\n";
    const std::vector<Case> cases = {
        {"a suite the line does not take is passed over",
         "a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:" + kKeyA + "\n" + line80, {1}, 2, 1, &kKeyB},
        {"a key with an index is passed over",
         "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kKeyA + "|2^20|1:4\n" + line80, {1, 2}, 2, 1, &kKeyB},
        {"a key with a lifetime is taken",
         "a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:" + kKeyA + "|2^20\n" + line80, {1, 2}, 1, 2, &kKeyA},
        {"only keys with an index: refused",
         "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kKeyA + "|2^20|1:4\n"
         "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:" + kKeyB + "|7:1\n", {1, 2}, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Negotiation n;
        n.params.srtpMode = 4;
        n.params.srtpSuites = c.suites;
        // Mode 4 is used in every case, as in the secure-only case of the previous test, so a
        // refused crypto set cannot be rescued by a plain fallback.
        auto out = n.Take(kHead + "m=audio 6000 RTP/SAVP 0\n" + c.cryptoLines);
        ASSERT_EQ(out.accepted, c.tag != 0);
        if (c.tag == 0) {
            EXPECT_FALSE(out.remoteCrypto);
            EXPECT_TRUE(n.opened.empty());
            continue;
        }
        ASSERT_TRUE(out.remoteCrypto);
        EXPECT_EQ(out.remoteCrypto->tag, c.tag);
        EXPECT_EQ(out.remoteCrypto->suite, c.suite);
        SrtpCryptoAttribute expected;
        // The "1 AES_CM_128_HMAC_SHA1_80" prefix only lets ParseCryptoAttribute decode the
        // expected key bytes; only the key is compared below.
        ASSERT_TRUE(ParseCryptoAttribute("1 AES_CM_128_HMAC_SHA1_80 inline:" + *c.key, &expected));
        EXPECT_EQ(std::memcmp(out.remoteCrypto->key, expected.key, sizeof expected.key), 0);
    }
}

TEST(SdpAnswer, PassesOverAMediumWhoseMediaCannotOpen)
{
    Negotiation n;
    n.openFails = true;
    auto out = n.Take(kHead + "m=audio 6000 RTP/AVP 0\n");
    EXPECT_FALSE(out.accepted);
    // The open was tried once and its failure refused the medium, since this offer has no other
    // medium to try.
    EXPECT_EQ(n.opened.size(), 1u);
}

TEST(SdpAnswer, KeepsThePayloadTypeOfACodecTheCallHas)
{
    Negotiation n;
    // The call already has PCMU under type 18, while the offer names it as 0.
    n.existing[18] = sdp::CreateCodecFor(*GetCodecFactory(), SdpFormat {"18", "PCMU", 8000, ""});
    ASSERT_FALSE(n.existing[18].IsNullOrInvalid());
    auto out = n.Take(kHead + "m=audio 6000 RTP/AVP 0\n");
    ASSERT_TRUE(out.accepted);
    // The answer reuses the call's type 18 for PCMU instead of the offered 0.
    EXPECT_EQ(out.answerMedia[0].formats[0].id, "18");
    // Only one codec results, so no second PCMU codec is made for the offered type.
    EXPECT_EQ(out.codecs.size(), 1u);
}

TEST(SdpAnswer, PacketTimeFollowsTheCodec)
{
    struct Case {
        const char* codec;
        const char* ptime;
        int expected;
    };
    const std::vector<Case> cases = {
        {"3", "a=ptime:30\n", 20}, {"0", "a=ptime:30\n", 30}, {"0", "a=ptime:90\n", 60},
        {"0", "", 20},            {"0", "a=ptime:0\n", 20},  {"0", "a=ptime:junk\n", 20},
        {"3", "a=ptime:50\n", 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + c.ptime);
        Negotiation n;
        auto out = n.Take(kHead + "m=audio 6000 RTP/AVP " + c.codec + "\n" + c.ptime);
        ASSERT_TRUE(out.accepted);
        EXPECT_EQ(out.packetTime, c.expected);
    }
}

TEST(SdpAnswer, DirectionAndHoldSteps)
{
    struct DirectionCase {
        std::string session;
        std::string medium;
        sdp::Direction expected;
    };
    const std::vector<DirectionCase> directions = {
        {"", "", sdp::kSendRecv},
        {"", "a=sendonly\n", sdp::kSendOnly},
        {"a=recvonly\n", "", sdp::kRecvOnly},
        {"a=sendonly\n", "a=sendrecv\n", sdp::kSendRecv},
        {"", "a=inactive\n", sdp::kInactive},
    };
    for (const auto& c : directions) {
        SCOPED_TRACE(c.session + c.medium);
        Negotiation n;
        auto out = n.Take(kHead + c.session + "m=audio 6000 RTP/AVP 0\n" + c.medium);
        ASSERT_TRUE(out.accepted);
        EXPECT_EQ(out.direction, c.expected);
    }
    auto held = sdp::Parse(crlf("v=0\no=- 1 1 IN IP4 10.1.1.1\ns=-\nc=IN IP4 0.0.0.0\nt=0 0\nm=audio 6000 RTP/AVP 0\n"));
    ASSERT_TRUE(held);
    EXPECT_EQ(sdp::RemoteDirection(*held, held->media[0]), sdp::kSendOnly);

    struct HoldCase {
        int state;
        sdp::Direction direction;
        int next;
        sdp::HoldEvent event;
        const char* answer;
    };
    // Each row gives a starting state and the offered direction, then the state, event and answer
    // direction that HoldTransition must produce; a null answer means none is set.
    const std::vector<HoldCase> steps = {
        {7, sdp::kSendRecv, 5, sdp::HoldEvent::LocalHold, nullptr},
        {7, sdp::kRecvOnly, 5, sdp::HoldEvent::LocalHold, nullptr},
        {6, sdp::kSendRecv, 3, sdp::HoldEvent::Established, "sendrecv"},
        {4, sdp::kSendRecv, 3, sdp::HoldEvent::Established, "sendrecv"},
        {3, sdp::kSendOnly, 4, sdp::HoldEvent::Held, "recvonly"},
        {6, sdp::kRecvOnly, 5, sdp::HoldEvent::ResumeFailed, nullptr},
        {4, sdp::kSendOnly, 4, sdp::HoldEvent::None, "recvonly"},
        {3, sdp::kSendRecv, 3, sdp::HoldEvent::None, nullptr},
        {1, sdp::kSendRecv, 1, sdp::HoldEvent::None, nullptr},
        // An inactive offer is answered inactive: on an established call it is a hold.
        {3, sdp::kInactive, 4, sdp::HoldEvent::Held, "inactive"},
        {4, sdp::kInactive, 4, sdp::HoldEvent::None, "inactive"},
        {1, sdp::kInactive, 1, sdp::HoldEvent::None, "inactive"},
        {5, sdp::kInactive, 5, sdp::HoldEvent::None, "inactive"},
        {6, sdp::kInactive, 5, sdp::HoldEvent::ResumeFailed, nullptr},
    };
    for (const auto& c : steps) {
        SCOPED_TRACE(std::to_string(c.state) + " " + std::to_string(c.direction));
        auto step = sdp::HoldTransition(c.state, c.direction);
        EXPECT_EQ(step.state, c.next);
        EXPECT_EQ(step.event, c.event);
        // A null answer direction on either side is printed as "-", so the comparison never builds
        // a std::string from a null pointer.
        EXPECT_EQ(std::string(step.answerDirection ? step.answerDirection : "-"), std::string(c.answer ? c.answer : "-"));
    }
}
