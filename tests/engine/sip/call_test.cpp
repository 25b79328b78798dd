// The call's SDP decisions and the lookups of incoming requests, on a call object without a SIP stack: what
// goes into offers and answers, which keys and codecs the call takes, how the remote direction moves its
// hold state, and which line a request URI finds.

#include "CallTestEngine.h"

#include "engine/media/SRTPTransformer.h"
#include "engine/media/SrtpCryptoAttribute.h"
#include "engine/sip/CallImpl.h"
#include "engine/sip/ISHandler.h"
#include "engine/sip/LineImpl.h"
#include "engine/sip/SdpCodec.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using calltest::CallTestSettings;
using calltest::EventLog;
using calltest::RecordingCallListener;
using MTObjects::THolder;
using Strings = std::vector<std::string>;

// Builds a line for the user from the test defaults, changing only its SRTP mode and suite list;
// both listeners are empty holders. The default mode 10 is the one the remote-offer cases use for
// a line that takes plain RTP only.
THolder<LineImpl> lineOf(const std::string& user, std::uint32_t srtpMode = 10, std::list<std::int32_t> suites = {})
{
    THolder<LineImpl> line(new LineImpl(THolder<ILineListener>(), THolder<ICallListener>()));
    LineParams params = calltest::LineFor(user);
    params.srtpMode = srtpMode;
    params.srtpSuites = std::move(suites);
    line->SetParams(params);
    return line;
}

// A call of a line, with the RTP port range of the test settings.
class CallSdp : public ::testing::Test {
protected:
    // Installs the test settings as the factory's globals before each test and clears them
    // afterwards, so they do not outlive the fixture.
    void SetUp() override { GetBizCallFactory()->SetGlobals(THolder<IGlobals>(new CallTestSettings(5060))); }
    void TearDown() override { GetBizCallFactory()->SetGlobals(THolder<IGlobals>()); }

    THolder<CallImpl> CallOf(const THolder<LineImpl>& line)
    {
        // The call reaches the line through its ISIPLine interface and reports its events to a
        // recording listener that writes into log, which all calls of one test share.
        return THolder<CallImpl>(new CallImpl(THolder<ISIPLine>(line.Get()),
                                              THolder<ICallListener>(new RecordingCallListener(log))));
    }
    static SdpSession Body(const std::string& text)
    {
        // A body that fails to parse fails the test and yields an empty session, so the checks
        // after it see no media instead of reading a missing value.
        auto parsed = sdp::Parse(text);
        EXPECT_TRUE(parsed) << text;
        return parsed ? *parsed : SdpSession();
    }
    EventLog log;
};

std::string offerWith(const std::string& mediaLines)
{
    return "v=0\r\no=pbx 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" + mediaLines;
}

std::string keyText(const std::string& key)
{
    // Formats a crypto attribute with tag 1 and the HMAC_SHA1_80 suite, then cuts off that tag and
    // suite name so only the key parameters remain, letting a test join them to any tag and suite.
    // The tests pass 30-byte keys.
    return FormatCryptoAttribute(1, srtp_suite::kAesCm128HmacSha1_80, reinterpret_cast<const unsigned char*>(key.data()))
        .substr(std::string("1 AES_CM_128_HMAC_SHA1_80 ").size());
}

std::optional<SrtpCryptoAttribute> parsedCrypto(const std::string& value)
{
    SrtpCryptoAttribute crypto;
    return ParseCryptoAttribute(value, &crypto) ? std::optional<SrtpCryptoAttribute>(crypto) : std::nullopt;
}

std::string keyOf(const SrtpCryptoAttribute& crypto)
{
    // Copies the whole fixed-size key array as raw bytes, for comparison with the keys the tests
    // formatted or the transformers hold.
    return std::string(reinterpret_cast<const char*>(crypto.key), sizeof crypto.key);
}

TEST_F(CallSdp, RemoteOffersAreAnsweredOrRefusedAsAWhole)
{
    struct Case {
        const char* name;
        std::uint32_t srtpMode;
        std::string media;
        bool accepted;
        Strings answerMedia; // name, port zero or not, protocol
    };
    const std::string key(30, 'k');
    const std::string crypto80 = "a=crypto:1 AES_CM_128_HMAC_SHA1_80 " + keyText(key) + "\r\n";
    // Each case uses a fresh call with suite list {1}. An accepted offer must leave a send codec;
    // a refused one is still answered, with each of its media at port 0.
    const std::vector<Case> cases = {
        {"plain PCMU", 10, "m=audio 6000 RTP/AVP 0\r\n", true, {"audio + RTP/AVP"}},
        {"video refused, audio taken, in the remote order", 10,
         "m=video 6002 RTP/AVP 31\r\nm=audio 6000 RTP/AVP 8\r\n", true, {"video 0 RTP/AVP", "audio + RTP/AVP"}},
        {"audio sharing no codec is refused, not answered empty", 10,
         "m=audio 6000 RTP/AVP 98\r\na=rtpmap:98 opus/48000/2\r\n", false, {"audio 0 RTP/AVP"}},
        {"secure audio while the line takes plain only", 10, "m=audio 6000 RTP/SAVP 0\r\n" + crypto80, false,
         {"audio 0 RTP/SAVP"}},
        {"secure audio taken when the line accepts it", 12, "m=audio 6000 RTP/SAVP 0\r\n" + crypto80, true,
         {"audio + RTP/SAVP"}},
        {"port 0 audio", 10, "m=audio 0 RTP/AVP 0\r\n", false, {"audio 0 RTP/AVP"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        THolder<LineImpl> line = lineOf("alice", c.srtpMode, {1});
        THolder<CallImpl> call = CallOf(line);
        // Passing true hands the body over as a remote offer, so the call must answer it rather
        // than take it as the answer to an offer of its own.
        EXPECT_EQ(call->ProcessRemoteSdp(Body(offerWith(c.media)), true), c.accepted);
        const SdpSession answer = Body(call->BuildLocalSdp(false));
        Strings media;
        // Each medium becomes a string such as "audio + RTP/AVP" for a nonzero port or "video 0
        // RTP/AVP" for a refused one, so order and acceptance are compared in one check.
        for (const auto& m : answer.media)
            media.push_back(m.name + (m.port == 0 ? " 0 " : " + ") + m.protocol);
        EXPECT_EQ(media, c.answerMedia);
        for (const auto& m : answer.media)
            EXPECT_FALSE(m.formats.empty()) << "every m= line lists a format";
        EXPECT_EQ(static_cast<bool>(call->GetSendCodec()), c.accepted);
        call->Close();
    }
}

TEST_F(CallSdp, SecureOfferIsAnsweredWithOurOwnKeyAndBothTransformers)
{
    THolder<LineImpl> line = lineOf("alice", 12, {1, 2});
    THolder<CallImpl> call = CallOf(line);
    const std::string remoteKey(30, 'r');
    ASSERT_TRUE(call->ProcessRemoteSdp(
        Body(offerWith("m=audio 6000 RTP/SAVP 0\r\na=crypto:7 AES_CM_128_HMAC_SHA1_32 " + keyText(remoteKey) + "\r\n")),
        true));
    const SdpSession answer = Body(call->BuildLocalSdp(false));
    ASSERT_EQ(answer.media.size(), 1u);
    // at() throws when the answer has no crypto attribute, which fails the test instead of reading
    // past the list.
    auto ours = parsedCrypto(answer.media[0].AttributeValues("crypto").at(0));
    ASSERT_TRUE(ours);
    // Tag 7 and HMAC_SHA1_32 both come from the remote's offer, while the key must be freshly
    // chosen by the call.
    EXPECT_EQ(ours->tag, 7) << "the answer keeps the offer's tag";
    EXPECT_EQ(ours->suite, srtp_suite::kAesCm128HmacSha1_32);
    EXPECT_NE(keyOf(*ours), remoteKey);
    // The inbound transformer must hold the remote's key and the outbound one the key our answer
    // sent; 30 bytes of each are compared.
    auto* inbound = dynamic_cast<ISRTPTransformer*>(call->GetInboundTransformer().Get());
    auto* outbound = dynamic_cast<ISRTPTransformer*>(call->GetOutboundTransformer().Get());
    ASSERT_TRUE(inbound && outbound);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inbound->GetKey()), 30), remoteKey);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(outbound->GetKey()), 30), keyOf(*ours));
    // The same key offered again keeps the transformers; a plain medium drops them.
    ASSERT_TRUE(call->ProcessRemoteSdp(
        Body(offerWith("m=audio 6000 RTP/SAVP 0\r\na=crypto:7 AES_CM_128_HMAC_SHA1_32 " + keyText(remoteKey) + "\r\n")),
        true));
    // The same pointer as before shows that the repeated offer did not replace the outbound
    // transformer.
    EXPECT_EQ(call->GetOutboundTransformer().Get(), static_cast<IPacketTransformer*>(outbound));
    ASSERT_TRUE(call->ProcessRemoteSdp(Body(offerWith("m=audio 6000 RTP/AVP 0\r\n")), true));
    EXPECT_FALSE(call->GetInboundTransformer());
    EXPECT_FALSE(call->GetOutboundTransformer());
    call->Close();
}

TEST_F(CallSdp, OurSecureOfferCarriesOneKeyPerSuiteAndTheAnswerPicksItsOutboundKey)
{
    struct Case {
        const char* name;
        std::uint32_t srtpMode;
        Strings protocols;
    };
    const std::vector<Case> cases = {
        {"SRTP only", 1, {"RTP/SAVP"}},
        {"SRTP with plain RTP beside it", 3, {"RTP/SAVP", "RTP/AVP"}},
        {"plain only", 10, {"RTP/AVP"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        THolder<LineImpl> line = lineOf("alice", c.srtpMode, {1, 2});
        THolder<CallImpl> call = CallOf(line);
        // Opening the call first gives it the local RTP port that each m= line of the offer must
        // carry.
        ASSERT_TRUE(call->Open("127.0.0.1"));
        const SdpSession offer = Body(call->BuildLocalSdp(true));
        Strings protocols;
        for (const auto& m : offer.media) {
            protocols.push_back(m.protocol);
            EXPECT_EQ(m.port, call->LocalRtpPort());
            EXPECT_TRUE(m.HasAttribute("sendrecv"));
        }
        EXPECT_EQ(protocols, c.protocols);
        EXPECT_EQ(offer.originUser, "velmarvox");
        EXPECT_EQ(offer.connectionAddress, "127.0.0.1");
        // Only secure offers carry keys: with suites {1, 2} there is one crypto line per suite,
        // and the second is HMAC_SHA1_32.
        if (c.protocols.front() == "RTP/SAVP") {
            const Strings cryptos = offer.media[0].AttributeValues("crypto");
            ASSERT_EQ(cryptos.size(), 2u);
            auto second = parsedCrypto(cryptos[1]);
            ASSERT_TRUE(second);
            EXPECT_EQ(second->suite, srtp_suite::kAesCm128HmacSha1_32);
            // The peer answers with the second suite: our outbound key is that entry's.
            const std::string remoteKey(30, 'p');
            // Passing false hands the body over as the remote's answer to our offer; its tag 2
            // refers to our second crypto entry.
            ASSERT_TRUE(call->ProcessRemoteSdp(
                Body(offerWith("m=audio 6000 RTP/SAVP 0\r\na=crypto:2 AES_CM_128_HMAC_SHA1_32 " + keyText(remoteKey)
                               + "\r\n")),
                false));
            auto* outbound = dynamic_cast<ISRTPTransformer*>(call->GetOutboundTransformer().Get());
            ASSERT_TRUE(outbound);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(outbound->GetKey()), 30), keyOf(*second));
        }
        call->Close();
    }
}

TEST_F(CallSdp, RemoteDirectionMovesTheHoldState)
{
    // Each step forces a state, feeds one remote body with the given direction, then checks the
    // new state, the single event logged, our answer's direction and whether the call sends.
    struct Step {
        int stateBefore;
        const char* direction; // attribute of the remote medium, or "" for none
        int stateAfter;
        const char* event;
        const char* answerDirection;
    };
    const std::vector<Step> steps = {
        {CallStateConnected, "a=sendonly\r\n", CallStateRemoteHeld, "Held", "recvonly"},
        {CallStateRemoteHeld, "", CallStateConnected, "Established", "sendrecv"},
        {CallStateHolding, "a=recvonly\r\n", CallStateLocalHeld, "LocalHold", ""},
        {CallStateResuming, "a=sendrecv\r\n", CallStateConnected, "Established", "sendrecv"},
        {CallStateResuming, "a=inactive\r\n", CallStateLocalHeld, "Failed 2 0", ""},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.stateBefore) + " " + s.direction);
        THolder<LineImpl> line = lineOf("alice");
        THolder<CallImpl> call = CallOf(line);
        call->SetState(s.stateBefore);
        // The log is shared by the whole test, so only the events added by this step are counted.
        const size_t before = log.Events().size();
        // Only from Connected or RemoteHeld is the body passed as a remote offer; from Holding and
        // Resuming it is the answer to our own hold or resume.
        ASSERT_TRUE(call->ProcessRemoteSdp(Body(offerWith(std::string("m=audio 6000 RTP/AVP 0\r\n") + s.direction)),
                                           s.stateBefore == CallStateConnected || s.stateBefore == CallStateRemoteHeld));
        EXPECT_EQ(call->GetState(), s.stateAfter);
        const Strings events = log.Events();
        ASSERT_EQ(events.size(), before + 1);
        EXPECT_EQ(events.back(), s.event);
        const SdpSession answer = Body(call->BuildLocalSdp(false));
        if (*s.answerDirection) {
            EXPECT_TRUE(answer.media.at(0).HasAttribute(s.answerDirection));
        }
        // Sending must be on exactly when the step ends Connected, so both remote and local hold
        // stop it.
        EXPECT_EQ(call->IsSending(), s.stateAfter == CallStateConnected);
        call->Close();
    }
}

TEST(CallLines, IncomingRequestsFindTheirLine)
{
    struct Case {
        const char* name;
        Strings users;
        std::string key;
        const char* found; // user of the line found, "" for none
    };
    const std::vector<Case> cases = {
        {"no line", {}, "alice@127.0.0.1", ""},
        {"the only line, whatever the key", {"alice"}, "somebody@10.0.0.1:5070", "alice"},
        {"exact key among two", {"alice", "carol"}, "carol@127.0.0.1", "carol"},
        {"by user among two", {"alice", "carol"}, "carol@pbx.example:5080", "carol"},
        {"user case counts", {"alice", "carol"}, "Carol@127.0.0.1", ""},
        {"no user among two", {"alice", "carol"}, "127.0.0.1", ""},
        {"unreadable key among two", {"alice", "carol"}, "<<>>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<THolder<LineImpl>> lines;
        for (const auto& user : c.users) {
            lines.push_back(lineOf(user));
            // The registry is global, so each case removes its entries at the end; the "only line"
            // case depends on no earlier line being left behind.
            LineRegistry().Set(user + "@127.0.0.1", THolder<ISIPLine>(lines.back().Get()));
        }
        THolder<ISIPLine> found = FindLine(c.key);
        // The line found is identified by the user of its default From URI.
        EXPECT_EQ(found ? found->GetUserProfile()->DefaultFrom().uri.user : "", c.found);
        for (const auto& user : c.users)
            LineRegistry().Remove(user + "@127.0.0.1");
    }
}

TEST(CallLines, DialledStringsBecomeTargetsThatCannotBreakAHeader)
{
    THolder<LineImpl> line = lineOf("alice");
    struct Case {
        const char* dialled;
        const char* target;
    };
    const std::vector<Case> cases = {
        {"100", "sip:100@127.0.0.1"},
        {"sip:bob@pbx.example:5070", "sip:bob@pbx.example:5070"},
        {"<sip:bob@pbx.example>", "sip:bob@pbx.example"},
        {"*", "sip:*@127.0.0.1"},
        {"bob smith", "sip:bob%20smith@127.0.0.1"},
        {"x>\r\nEvil: yes", "sip:x%3E%0D%0AEvil%3A%20yes@127.0.0.1"},
        {"a@b", "sip:a%40b@127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialled);
        EXPECT_EQ(line->MakeTargetAddress(c.dialled).uri.ToString(), c.target);
    }
}

TEST(CallStates, FinalFailuresMapToTheirStates)
{
    // Codes outside the named groups, such as 500 and 302, are expected to give the generic failed
    // state.
    const std::vector<std::pair<int, int>> cases = {
        {403, CallStateForbidden}, {603, CallStateForbidden}, {404, CallStateNotFound}, {410, CallStateNotFound},
        {604, CallStateNotFound}, {408, CallStateTimeout}, {415, CallStateUnsupportedMedia},
        {416, CallStateNotAcceptable}, {488, CallStateNotAcceptable}, {606, CallStateNotAcceptable},
        {480, CallStateUnavailable}, {486, CallStateBusy}, {600, CallStateBusy}, {487, CallStateCancelled},
        {500, CallStateFailed}, {302, CallStateFailed},
    };
    for (const auto& [status, state] : cases)
        EXPECT_EQ(ISHandler::FailureState(status), state) << status;
}

} // namespace
