// Calls that must be secure (SRTP only, as the line's "only secure" RTP mode sets it) between a line
// registered on kamailio and baresip with its srtp module, through kamailio: each side hears the other's
// tone at its frequency and level with either suite, whichever side calls; and when the keys that the
// two sides were given are not the ones the other protects with, nothing is heard on either side.

#include "CallTestEngine.h"

#include "engine/media/RTPCallImpl.h"
#include "engine/media/SrtpCryptoAttribute.h"
#include "engine/api/IContentHandlerFactory.h"
#include "tests/engine/media/MediaTestObjects.h"
#include "support/BaresipPeer.h"
#include "support/KamailioRegistrar.h"
#include "support/LocalPorts.h"
#include "support/ToneExpectations.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <list>
#include <memory>

namespace {

using calltest::CallEngineRun;
using calltest::EventLog;
using calltest::RecordingCallListener;
using mediatest::RecordingPlayer;
using mediatest::ToneCapture;
using MTObjects::THolder;
using testsupport::BaresipPeer;
using testsupport::KamailioRegistrar;
using testsupport::waitUntil;
using Samples = std::vector<std::int16_t>;

// Limit on waiting for a peer: only there to turn a hang into a failure.
constexpr int kPatience = 30;

// Our tone and the phone's, each at its own level.
constexpr double kOurHz = 600;
constexpr double kOurDbfs = -16;
constexpr double kPhoneHz = 1000;
constexpr double kPhoneDbfs = -10;

// What baresip logs for an SRTP packet it cannot unprotect.
const std::string kPhoneRefused = "srtp: failed to decrypt RTP packet";

// The key that kamailio writes over every key of the call when it is set to (bytes 0..29).
const std::string kReplacedKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";

// The sound objects that the line hands to each of its calls, as the channel core's factory would.
class ToneHandlers : public IContentHandlerFactory {
public:
    ToneHandlers()
        // An RMS level of kOurDbfs is a peak of sqrt(2) times that share of full scale.
        : capture(new ToneCapture(kOurHz, 32768.0 * std::sqrt(2.0) * std::pow(10.0, kOurDbfs / 20.0))),
          player(new RecordingPlayer())
    {
    }
    bool IsObjectValid() const override { return true; }
    void CreateContentHandlers(THolder<ISoundCapture>* captureOut, THolder<ISoundPlayer>* playerOut, CallInfo) override
    {
        *captureOut = THolder<ISoundCapture>(capture.Get());
        *playerOut = THolder<ISoundPlayer>(player.Get());
    }
    // Milliseconds of our tone that the call has sent.
    int SentMs() const
    {
        int ms = 0;
        for (const auto& read : capture->Reads())
            ms += read.ms;
        return ms;
    }

    THolder<ToneCapture> capture;
    THolder<RecordingPlayer> player;
};

// Nothing of the tone of `hz` was heard: no audio at all, or silence (below -60 dBFS).
void expectNoTone(const Samples& samples, double hz)
{
    if (samples.empty())
        return;
    EXPECT_LT(mediatest::RmsDbfs(samples), -60.0);
    EXPECT_LT(mediatest::GoertzelPower(samples, hz), 1.0);
}

struct CallCase {
    const char* name;
    bool weCall;                    // else baresip calls our line
    std::list<std::int32_t> suites; // the line's suites; "only secure" gives both
    const char* suite;              // the suite the call settles on
};

struct CallOutcome {
    Samples phoneHeard; // what baresip decoded of our side
    Samples weHeard;    // what our call played
    std::string phoneSuite;
    std::string ourInboundKey; // the key our call unprotects with
    std::uint64_t weRefused = 0; // packets our call refused for their authentication tag
    std::string phoneLog;
};

class SrtpCallPeer : public ::testing::Test {
protected:
    // A call between our line and baresip through kamailio, set up from the side the case names, that
    // runs until both sides have sent two seconds of their tone; then we hang up.
    void RunCall(const CallCase& c, bool replaceKeys, CallOutcome* out)
    {
        KamailioRegistrar::Options pbxOptions;
        pbxOptions.user = "alice";
        pbxOptions.password = "secret";
        pbxOptions.moreUsers = {{"bob", "bob-secret"}};
        pbxOptions.relayCalls = true;
        if (replaceKeys)
            pbxOptions.replaceSrtpKeys = kReplacedKey;
        KamailioRegistrar pbx(pbxOptions);
        ASSERT_TRUE(pbx.Ok()) << pbx.Log();

        CallEngineRun engine(testsupport::FreeLocalPort());
        ASSERT_TRUE(engine.Started());
        EventLog log;
        THolder<RecordingCallListener> listener(new RecordingCallListener(log));
        THolder<ILine> line = calltest::MakeLine(log, "alice", listener);
        ASSERT_TRUE(line);
        LineParams params = calltest::LineFor("alice");
        params.proxy = "127.0.0.1:" + std::to_string(pbx.Port());
        params.srtpMode = 5; // offer and accept SRTP, never plain RTP
        params.srtpSuites = c.suites;
        line->SetParams(params);
        THolder<ToneHandlers> sound(new ToneHandlers());
        line->SetContentHandlerFactory(THolder<IContentHandlerFactory>(sound.Get()));
        line->Register();
        ASSERT_TRUE(waitUntil([&] { return line->IsRegistered(); }, std::chrono::seconds(kPatience))) << pbx.Log();

        BaresipPeer::Options phoneOptions;
        phoneOptions.user = "bob";
        phoneOptions.password = "bob-secret";
        phoneOptions.registrarPort = pbx.Port();
        phoneOptions.toneHz = kPhoneHz;
        phoneOptions.toneDbfs = kPhoneDbfs;
        phoneOptions.srtp = BaresipPeer::Srtp::Mandatory;
        BaresipPeer phone(phoneOptions);
        ASSERT_TRUE(phone.Ok()) << phone.Log();
        ASSERT_TRUE(phone.WaitRegistered(kPatience)) << phone.Log() << pbx.Log();

        THolder<ICall> call;
        if (c.weCall) {
            line->MakeCallTo(&call, phone.Uri().c_str(), {});
            ASSERT_TRUE(call);
        } else {
            ASSERT_TRUE(phone.Dial("sip:alice@127.0.0.1:" + std::to_string(pbx.Port()))) << phone.Log();
            ASSERT_TRUE(log.WaitFor("Ringing", 1, kPatience)) << phone.Log() << pbx.Log();
            call = log.LastCall();
            ASSERT_TRUE(call);
            EXPECT_TRUE(call->Answer());
        }
        ASSERT_TRUE(log.WaitFor("Established", 1, kPatience)) << phone.Log() << pbx.Log();
        ASSERT_TRUE(phone.WaitEstablished(kPatience)) << phone.Log();
        ASSERT_TRUE(waitUntil([&] { return sound->SentMs() >= 2000 && phone.Sent().samples.size() >= 16000; },
                              std::chrono::seconds(kPatience)))
            << phone.Log();

        auto* rtp = dynamic_cast<RTPCallImpl*>(call.Get());
        ASSERT_NE(rtp, nullptr);
        const THolder<IPacketTransformer> inbound = rtp->GetInboundTransformer();
        if (const unsigned char* key = SrtpTransformerKey(inbound))
            out->ourInboundKey = FormatCryptoAttribute(0, 1, key).substr(std::strlen("0 AES_CM_128_HMAC_SHA1_80 inline:"));
        out->weRefused = SrtpAuthFailures(inbound);

        EXPECT_TRUE(call->Hangup(0));
        ASSERT_TRUE(log.WaitFor("Ended 9", 1, kPatience));
        ASSERT_TRUE(phone.WaitClosed(kPatience)) << phone.Log();
        out->phoneHeard = phone.Received().samples;
        out->weHeard = sound->player->Pcm();
        out->phoneSuite = phone.SrtpSuite();
        out->phoneLog = phone.Log();
        line->Unregister();
    }
};

TEST_F(SrtpCallPeer, TonesCrossBothWaysWithEitherSuiteWhicheverSideCalls)
{
    const std::vector<CallCase> cases = {
        {"we call offering both suites", true, {1, 2}, "AES_CM_128_HMAC_SHA1_80"},
        {"we call offering the 32-bit tag only", true, {2}, "AES_CM_128_HMAC_SHA1_32"},
        // baresip offers the 80-bit tag alone: its calls cannot be made to use the other suite.
        {"baresip calls a line of both suites", false, {1, 2}, "AES_CM_128_HMAC_SHA1_80"},
        {"baresip calls a line of the 80-bit tag only", false, {1}, "AES_CM_128_HMAC_SHA1_80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallOutcome outcome;
        RunCall(c, false, &outcome);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(outcome.phoneSuite, c.suite);
        EXPECT_NE(outcome.ourInboundKey, "");
        EXPECT_NE(outcome.ourInboundKey, kReplacedKey);
        EXPECT_EQ(outcome.weRefused, 0u) << "every packet of baresip's passed our authentication check";
        EXPECT_EQ(outcome.phoneLog.find(kPhoneRefused), std::string::npos) << outcome.phoneLog;
        {
            SCOPED_TRACE("baresip hears us");
            mediatest::ExpectTone(mediatest::AudibleSecond(outcome.phoneHeard), kOurHz, kPhoneHz, kOurDbfs);
        }
        {
            SCOPED_TRACE("we hear baresip");
            mediatest::ExpectTone(mediatest::AudibleSecond(outcome.weHeard), kPhoneHz, kOurHz, kPhoneDbfs);
        }
    }
}

// kamailio writes one key of its own over every key of the call: the call is set up and secure, but
// neither side can unprotect what the other sends, so neither hears anything.
TEST_F(SrtpCallPeer, WithKeysThatDisagreeNothingIsHeardOnEitherSide)
{
    const std::vector<CallCase> cases = {
        {"we call", true, {1, 2}, "AES_CM_128_HMAC_SHA1_80"},
        {"baresip calls", false, {1, 2}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallOutcome outcome;
        RunCall(c, true, &outcome);
        if (HasFatalFailure())
            return;
        EXPECT_NE(outcome.phoneSuite, "") << "the call was secure";
        EXPECT_EQ(outcome.ourInboundKey, kReplacedKey) << "the key we were given is kamailio's";
        // Silence alone would also come from packets that never arrived: each side got the other's and
        // refused them.
        EXPECT_GT(outcome.weRefused, 0u) << "baresip's packets reached us and failed authentication";
        EXPECT_NE(outcome.phoneLog.find(kPhoneRefused), std::string::npos)
            << "ours reached baresip and failed to unprotect\n" << outcome.phoneLog;
        {
            SCOPED_TRACE("baresip hears nothing of us");
            expectNoTone(outcome.phoneHeard, kOurHz);
        }
        {
            SCOPED_TRACE("we hear nothing of baresip");
            expectNoTone(outcome.weHeard, kPhoneHz);
        }
    }
}

} // namespace
