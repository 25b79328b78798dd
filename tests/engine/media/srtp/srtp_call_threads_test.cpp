// Two calls with the media threads running and SRTP both ways, keyed as an offer and answer key
// them: each call's offered key travels in a crypto attribute to the other, which answers with a
// key of its own. Nothing here measures time; waits have limits that only end a broken run.

#include "engine/media/SRTPTransformer.h"
#include "engine/media/SrtpCryptoAttribute.h"
#include "tests/engine/media/MediaThreadsFixture.h"
#include "support/ToneAnalysis.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace mediatest;

class SrtpCallThreads : public MediaThreadsFixture, public ::testing::WithParamInterface<int> {
protected:
    Side MakeSide(double toneHz)
    {
        MediaLineParams params;
        params.srtpSuites = {GetParam()};
        return MediaThreadsFixture::MakeSide(toneHz, params);
    }

    static SrtpCryptoAttribute Parsed(const std::string& value)
    {
        SrtpCryptoAttribute parsed;
        EXPECT_TRUE(ParseCryptoAttribute(value, &parsed)) << value;
        return parsed;
    }

    // The offerer's first offered key goes to the answerer, whose answer carries a new key back.
    // `answererKeyFault` spoils the key the answerer takes in, as a mangled offer would.
    static void KeyBothWays(Side& offerer, Side& answerer, bool answererKeyFault = false)
    {
        const std::vector<OfferedCrypto> offered = offerer.call->OfferedCryptos();
        ASSERT_EQ(offered.size(), 1u);
        const unsigned char* offeredKey = SrtpTransformerKey(offered[0].transformer);
        ASSERT_NE(offeredKey, nullptr);
        SrtpCryptoAttribute remote = Parsed(FormatCryptoAttribute(offered[0].tag, offered[0].suite, offeredKey));
        if (answererKeyFault)
            remote.key[3] ^= 0x20;
        answerer.call->SetInboundTransformer(SRTPInboundTransformer::Create(remote.suite, remote.key, 30));
        THolder<ISRTPTransformer> answerKey = SRTPOutboundTransformer::Create(remote.suite);
        answerer.call->SetOutboundTransformer(answerKey);

        const SrtpCryptoAttribute answer = Parsed(FormatCryptoAttribute(remote.tag, remote.suite, answerKey->GetKey()));
        offerer.call->SetInboundTransformer(SRTPInboundTransformer::Create(answer.suite, answer.key, 30));
        offerer.call->SetOutboundTransformer(offered[0].transformer);
    }
};

// A clear tone of `hz` well above everything else the receiver heard.
void ExpectTone(const std::vector<std::int16_t>& pcm, double hz)
{
    ASSERT_GE(pcm.size(), 4000u);
    const std::vector<std::int16_t> middle(pcm.begin() + 800, pcm.end() - 800);
    EXPECT_NEAR(Rms(middle), 8000.0 / std::sqrt(2.0), 8000.0 / std::sqrt(2.0) * 0.05);
    EXPECT_NEAR(ZeroCrossingHz(middle), hz, hz * 0.01);
}

TEST_P(SrtpCallThreads, TonesCrossBothWays)
{
    Side a = MakeSide(1000.0);
    Side b = MakeSide(1500.0);
    KeyBothWays(a, b);
    Negotiate(*a.call, *b.call, "PCMU", 0, 20);
    Negotiate(*b.call, *a.call, "PCMA", 8, 30);
    a.call->StartSending();
    b.call->StartSending();
    ASSERT_TRUE(b.player->WaitForMs(1500));
    ASSERT_TRUE(a.player->WaitForMs(1500));

    // A restarted stream has a new SSRC and sequence: the receiver takes it as a new SRTP stream.
    a.call->StopSending();
    const std::size_t before = b.player->Pcm().size();
    a.call->StartSending();
    ASSERT_TRUE(b.player->WaitForMs(static_cast<int>(before / 8) + 500));
    a.call->StopSending();
    b.call->StopSending();

    ExpectTone(b.player->Pcm(), 1000.0);
    ExpectTone(a.player->Pcm(), 1500.0);
    EXPECT_EQ(b.player->Starts(), 2);
    a.call->Close();
    b.call->Close();
}

TEST_P(SrtpCallThreads, EventsCrossOnceEach)
{
    Side a = MakeSide(1000.0);
    Side b = MakeSide(1000.0);
    KeyBothWays(a, b);
    Negotiate(*a.call, *b.call, "PCMU", 0, 20);
    a.call->StartSending();
    const std::vector<int> digits = {3, 10, 0, 11};
    for (int digit : digits)
        ASSERT_TRUE(a.call->QueueDtmfRequest(digit, 100, dtmf::kModeRfc2833));
    ASSERT_TRUE(b.listener->WaitForDigits(digits.size()));
    ASSERT_TRUE(b.player->WaitForMs(1200));
    a.call->StopSending();
    const auto reported = b.listener->Digits();
    ASSERT_EQ(reported.size(), digits.size());
    for (std::size_t i = 0; i < digits.size(); ++i) {
        EXPECT_EQ(reported[i].mode, dtmf::kModeRfc2833);
        EXPECT_EQ(reported[i].event, digits[i]);
    }
    a.call->Close();
    b.call->Close();
}

TEST_P(SrtpCallThreads, AWrongKeyPlaysNothing)
{
    Side a = MakeSide(1000.0);
    Side b = MakeSide(1500.0);
    KeyBothWays(a, b, true);
    Negotiate(*a.call, *b.call, "PCMU", 0, 20);
    Negotiate(*b.call, *a.call, "PCMU", 0, 20);
    a.call->StartSending();
    b.call->StartSending();
    // By the time a second of b's audio reached a, b has been sent as much of a's.
    ASSERT_TRUE(a.player->WaitForMs(1000));
    a.call->StopSending();
    b.call->StopSending();
    ExpectTone(a.player->Pcm(), 1500.0);
    EXPECT_TRUE(b.player->Pcm().empty());
    EXPECT_EQ(b.player->Starts(), 0);
    a.call->Close();
    b.call->Close();
}

INSTANTIATE_TEST_SUITE_P(BothSuites, SrtpCallThreads, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& suite) {
                             return suite.param == 1 ? std::string("Sha1_80") : std::string("Sha1_32");
                         });

} // namespace
