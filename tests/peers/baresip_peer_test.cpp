/*
 * Checks the baresip and kamailio test helpers that the phone tests rely on. A parameterised call
 * through kamailio checks tones both ways, a DTMF digit, hang-up, the negotiated SRTP suite and
 * that the INVITE passed through the registrar. A table of SRTP setting pairs checks direct calls
 * for whether they connect and whether they are secured. A last test checks that only the right
 * password registers. Each test builds its own registrar and peers as locals.
 */
#include "support/BaresipPeer.h"
#include "support/KamailioRegistrar.h"
#include "support/ToneExpectations.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using testsupport::BaresipPeer;
using testsupport::KamailioRegistrar;

// Limit on waiting for a peer: only there to turn a hang into a failure.
constexpr int kPatience = 30;

// Waits until `peer` has recorded at least `seconds` of the call's audio.
bool recordedAtLeast(const BaresipPeer& peer, double seconds)
{
    // Polls every 50 ms for up to kPatience seconds. The sample count assumes 8000 samples a
    // second, so 1.5 s means 12000 samples.
    return testsupport::waitUntil(
        [&] { return peer.Received().samples.size() >= static_cast<std::size_t>(seconds * 8000); },
        std::chrono::seconds(kPatience), std::chrono::milliseconds(50));
}

// name becomes the test's suffix through the name generator at 453; srtp is applied to both
// phones.
struct CallCase {
    const char* name;
    BaresipPeer::Srtp srtp;
    bool callerRegisters; // else it calls through kamailio without an account there
};

class BaresipPeerCall : public testing::TestWithParam<CallCase> {};

// A phone registered on kamailio is called through kamailio by another (registered there too, or not):
// both hear the other's tone at its level, a digit crosses, and both see the call end.
TEST_P(BaresipPeerCall, TonesBothWaysAndDigitThroughKamailio)
{
    // The registrar knows both carol and bob and relays calls, so the call from carol to bob is
    // routed through it.
    KamailioRegistrar::Options registrarOptions;
    registrarOptions.user = "carol";
    registrarOptions.password = "carol-secret";
    registrarOptions.moreUsers = {{"bob", "bob-secret"}};
    registrarOptions.relayCalls = true;
    KamailioRegistrar registrar(registrarOptions);
    ASSERT_TRUE(registrar.Ok()) << registrar.Log();

    BaresipPeer::Options calleeOptions;
    calleeOptions.user = "bob";
    calleeOptions.password = "bob-secret";
    calleeOptions.registrarPort = registrar.Port();
    // Different frequencies and levels on the two sides (callee 1000 Hz at -10 dBFS, caller 600 Hz
    // at -16 dBFS) let each recording be told apart from the phone's own tone.
    calleeOptions.toneHz = 1000;
    calleeOptions.toneDbfs = -10;
    calleeOptions.srtp = GetParam().srtp;
    BaresipPeer callee(calleeOptions);
    ASSERT_TRUE(callee.Ok()) << callee.Log();
    ASSERT_TRUE(callee.WaitRegistered(kPatience)) << callee.Log() << registrar.Log();

    BaresipPeer::Options callerOptions;
    callerOptions.user = "carol";
    callerOptions.password = "carol-secret";
    // Port 0 leaves the caller without registration, and the wait at 414 is skipped in that case.
    callerOptions.registrarPort = GetParam().callerRegisters ? registrar.Port() : 0;
    callerOptions.toneHz = 600;
    callerOptions.toneDbfs = -16;
    callerOptions.srtp = GetParam().srtp;
    BaresipPeer caller(callerOptions);
    ASSERT_TRUE(caller.Ok()) << caller.Log();
    if (GetParam().callerRegisters) {
        ASSERT_TRUE(caller.WaitRegistered(kPatience)) << caller.Log() << registrar.Log();
    }

    ASSERT_TRUE(caller.Dial(callee.Uri())) << caller.Log();
    ASSERT_TRUE(caller.WaitEstablished(kPatience)) << caller.Log() << registrar.Log();
    ASSERT_TRUE(callee.WaitEstablished(kPatience)) << callee.Log();
    // Both sides must have recorded 1.5 s before the digit and the hang-up, so the tone checks at
    // 433 and 437 have audio to judge.
    ASSERT_TRUE(recordedAtLeast(caller, 1.5) && recordedAtLeast(callee, 1.5));

    ASSERT_TRUE(caller.SendDigit('7'));
    ASSERT_TRUE(callee.WaitEvent("CALL_DTMF_START", kPatience)) << callee.Log();
    EXPECT_EQ(callee.ReceivedDigits(), "7");
    // The digit is checked twice: in the parsed digits and as the raw event line in the callee's
    // log.
    EXPECT_NE(callee.Log().find("received event: '7'"), std::string::npos);

    ASSERT_TRUE(caller.Hangup());
    ASSERT_TRUE(caller.WaitClosed(kPatience));
    ASSERT_TRUE(callee.WaitClosed(kPatience)) << callee.Log();

    {
        SCOPED_TRACE("caller hears the callee");
        // The caller must hear the callee's 1000 Hz at -10 dBFS, not its own 600 Hz.
        mediatest::ExpectTone(mediatest::AudibleSecond(caller.Received().samples), 1000, 600, -10);
    }
    {
        SCOPED_TRACE("callee hears the caller");
        mediatest::ExpectTone(mediatest::AudibleSecond(callee.Received().samples), 600, 1000, -16);
    }

    // A prefix comparison, so either tag length of AES_CM_128_HMAC_SHA1 passes. With SRTP off the
    // prefix is empty and always matches, which is why the exact empty check at 444 follows.
    const std::string expectedSuite = GetParam().srtp == BaresipPeer::Srtp::Off ? "" : "AES_CM_128_HMAC_SHA1";
    EXPECT_EQ(caller.SrtpSuite().substr(0, expectedSuite.size()), expectedSuite);
    EXPECT_EQ(callee.SrtpSuite(), caller.SrtpSuite());
    if (GetParam().srtp == BaresipPeer::Srtp::Off) {
        EXPECT_EQ(caller.SrtpSuite(), "");
    }

    bool invited = false;
    // rfind with position 0 is a prefix test: any request starting with INVITE counts.
    for (const auto& request : registrar.Requests())
        invited = invited || request.rfind("INVITE", 0) == 0;
    EXPECT_TRUE(invited) << "the call did not pass through kamailio";
}

INSTANTIATE_TEST_SUITE_P(Media, BaresipPeerCall,
    testing::Values(CallCase {"PlainRtpFromUnregistered", BaresipPeer::Srtp::Off, false},
        CallCase {"SrtpBetweenRegistered", BaresipPeer::Srtp::Mandatory, true}),
    [](const testing::TestParamInfo<CallCase>& param) { return std::string(param.param.name); });

// How the SRTP settings of two phones meet: what a test can expect of each setting when it calls or is
// called. A phone that insists on SRTP gets no call with one that only speaks plain RTP.
TEST(BaresipPeerSrtp, SettingsMeetAsTheirNamesSay)
{
    using Srtp = BaresipPeer::Srtp;
    struct Case {
        const char* name;
        Srtp caller;
        Srtp callee;
        bool established;
        bool secure;
    };
    // No registrar is used here; the caller dials the callee's URI directly. "established" false
    // means the caller only sees the call close.
    const std::vector<Case> cases = {
        {"offered to plain", Srtp::Offered, Srtp::Off, true, false},
        {"offered to offered", Srtp::Offered, Srtp::Offered, true, true},
        {"plain to mandatory", Srtp::Off, Srtp::Mandatory, false, false},
        {"mandatory to plain", Srtp::Mandatory, Srtp::Off, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BaresipPeer::Options calleeOptions;
        calleeOptions.user = "erin";
        calleeOptions.srtp = c.callee;
        BaresipPeer callee(calleeOptions);
        BaresipPeer::Options callerOptions;
        callerOptions.user = "dave";
        callerOptions.srtp = c.caller;
        BaresipPeer caller(callerOptions);
        ASSERT_TRUE(caller.Ok() && callee.Ok());

        ASSERT_TRUE(caller.Dial(callee.Uri()));
        if (c.established) {
            ASSERT_TRUE(caller.WaitEstablished(kPatience)) << caller.Log() << callee.Log();
            ASSERT_TRUE(callee.WaitEstablished(kPatience)) << callee.Log();
            // A call counts as secure exactly when a suite was negotiated, and both sides must
            // report the same suite.
            EXPECT_EQ(caller.SrtpSuite().empty(), !c.secure);
            EXPECT_EQ(callee.SrtpSuite(), caller.SrtpSuite());
            ASSERT_TRUE(caller.Hangup());
            EXPECT_TRUE(callee.WaitClosed(kPatience));
        } else {
            ASSERT_TRUE(caller.WaitClosed(kPatience)) << caller.Log() << callee.Log();
            // A refused call must not produce CALL_ESTABLISHED at any point, not even briefly.
            for (const auto& e : caller.Events())
                EXPECT_NE(e.type, "CALL_ESTABLISHED");
        }
    }
}

// Registration is only reported when the registrar took it: a wrong password never counts.
TEST(BaresipPeerRegistration, OnlyTheRightPasswordRegisters)
{
    KamailioRegistrar::Options registrarOptions;
    registrarOptions.user = "bob";
    registrarOptions.password = "bob-secret";
    KamailioRegistrar registrar(registrarOptions);
    ASSERT_TRUE(registrar.Ok()) << registrar.Log();

    // The wrong password goes first and gets only 3 s, since it is expected never to register. The
    // right one then gets the full patience against the same registrar.
    for (const bool right : {false, true}) {
        SCOPED_TRACE(right ? "right password" : "wrong password");
        BaresipPeer::Options options;
        options.registrarPort = registrar.Port();
        options.password = right ? "bob-secret" : "not-bobs";
        BaresipPeer phone(options);
        ASSERT_TRUE(phone.Ok()) << phone.Log();
        EXPECT_EQ(phone.WaitRegistered(right ? kPatience : 3), right) << phone.Log();
    }
}

} // namespace
