// The PBX tries to transfer a bridged call (a REFER in the call): the channel declines it with 603, sends
// no NOTIFY, and the call goes on with its audio. The PBX is sipp, sending the call's audio back, so the
// Skype user hears its own tone only while audio crosses the channel both ways.

#include "tests/support/BridgeRig.h"
#include "tests/support/ToneAnalysis.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WavFile.h"

#include "channel/state/GateMonMsg.h"
#include "skype/protocol/SkypeProtocol.h"
#include "tests/bridge/BridgeTestValues.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

using bridgetest::kPatience;
using bridgetest::kRate;
constexpr double kSkypeToneHz = 600;
using bridgetest::kSkypeToneDbfs;
constexpr double kLevelTolerance = 6.0;
constexpr double kOtherHz = 1000; // a frequency the call carries no tone of
// How long the call goes on after the declined REFER, and how much of the end of it is measured: all of
// that after the REFER.
constexpr auto kTalkAfterRefer = 4s;
constexpr double kMeasuredSeconds = 2.0;
constexpr double kEndLeftOut = 0.3; // the call ends
// The recording may be this much shorter than the call (its audio starts a moment after the answer);
// with the part measured it stays inside the time after the REFER, so audio that stopped at the REFER
// cannot pass.
constexpr double kRecordingShortBy = 0.7;

TEST(BridgeRefusedTransfer, APbxReferIsDeclinedWithoutNotifyAndTheCallGoesOnWithItsAudio)
{
    BridgeRig::Options options;
    options.sippPbxScenario = "pbx_answer_refer_echo.xml";
    options.sippPbxEchoesAudio = true;
    BridgeRig rig(options);
    ASSERT_TRUE(rig.start()) << rig.failure();

    const std::string recording = rig.file("alice-heard.wav");
    const ProgramResult callIn = rig.skypectl(
        {"call-in", "alice", "--play", "tone:" + std::to_string(static_cast<int>(kSkypeToneHz)), "--record", recording});
    ASSERT_EQ(callIn.exitCode, 0) << callIn.err;
    const std::string id = std::to_string(std::stoll(callIn.out));
    ASSERT_EQ(rig.skypectl({"wait", id, std::to_string(skypeproto::kCallInProgress), "--timeout",
                            std::to_string(kPatience)}).exitCode, 0)
        << rig.channelLog();
    ASSERT_GE(rig.waitForState(GMS_TALKING, std::chrono::seconds(kPatience)), 0) << rig.channelLog();
    const auto talking = std::chrono::steady_clock::now();

    // The PBX's REFER is declined.
    ASSERT_TRUE(waitUntil([&] { return rig.sippPbx().Messages().find("SIP/2.0 603") != std::string::npos; },
                          std::chrono::seconds(kPatience)))
        << rig.sippPbx().Messages() << rig.channelLog();
    std::this_thread::sleep_for(kTalkAfterRefer);

    // The call is still up on both sides; the Skype user ends it.
    EXPECT_TRUE(rig.waitForState(GMS_TRANSFERRING, 0s) < 0 && rig.waitForState(GMS_TRANSFERRED, 0s) < 0)
        << "the channel began a transfer";
    bool inProgress = false;
    for (const BridgeRig::SkypeCall& call : rig.skypeCalls())
        inProgress = inProgress || (std::to_string(call.id) == id && call.status == skypeproto::kCallInProgress);
    EXPECT_TRUE(inProgress) << "the Skype call did not go on\n" << rig.channelLog();
    const std::chrono::duration<double> callSeconds = std::chrono::steady_clock::now() - talking;
    EXPECT_EQ(rig.skypectl({"hangup", id}).exitCode, 0);
    // sipp takes the channel's BYE; a NOTIFY before it would have failed the call.
    EXPECT_TRUE(waitUntil([&] { return rig.sippPbx().Messages().find("BYE sip:") != std::string::npos; },
                          std::chrono::seconds(kPatience)))
        << rig.sippPbx().Messages();
    const std::string messages = rig.sippPbx().Messages();
    EXPECT_EQ(messages.find("NOTIFY sip:"), std::string::npos) << messages;
    EXPECT_EQ(rig.sippPbx().Output().find("Aborting call"), std::string::npos) << rig.sippPbx().Output();
    EXPECT_GE(rig.waitForState(GMS_ON_HOOK, std::chrono::seconds(kPatience)), 0);

    // The Skype user heard its tone, sent to the PBX and back, to the end of the call: after the REFER.
    std::vector<std::int16_t> heard = SamplesAt8k(ReadWav(recording));
    const double heardSeconds = static_cast<double>(heard.size()) / kRate;
    ASSERT_GE(heardSeconds, kMeasuredSeconds + kEndLeftOut) << "too little recorded";
    ASSERT_GE(heardSeconds, callSeconds.count() - kRecordingShortBy) << "the audio stopped before the call ended";
    const auto end = mediatest::Excerpt(heard, heardSeconds - kEndLeftOut - kMeasuredSeconds, kMeasuredSeconds);
    // That the tone is there and about as loud: sipp's echo may add gaps of its own under load; the level
    // and gaps of bridged audio are the other bridge tests' to check.
    EXPECT_GT(mediatest::GoertzelPower(end, kSkypeToneHz), 1000.0 * mediatest::GoertzelPower(end, kOtherHz));
    EXPECT_NEAR(mediatest::RmsDbfs(end), kSkypeToneDbfs, kLevelTolerance);
    EXPECT_EQ(rig.stopChannel(), 0);
}

} // namespace
