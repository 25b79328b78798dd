// Hold and resume from the PBX side, end to end: kamailio as the PBX, baresip as its extension, the Skype
// stand-in and the channel host program. The extension holds the call and takes it back; the Skype leg
// follows both times and the audio flows both ways again afterwards.

#include "tests/support/BridgeCalls.h"
#include "tests/support/BridgeRig.h"
#include "tests/support/HeardAudio.h"
#include "tests/support/SenderHolds.h"
#include "tests/support/ToneExpectations.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WavFile.h"

#include "channel/state/GateMonMsg.h"
#include "support/TrimmedText.h"
#include "tests/bridge/BridgeTestValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

using bridgetest::kPatience;
constexpr auto kPatienceTime = std::chrono::seconds(kPatience);
using bridgetest::kRate;

// Skype call statuses as the stand-in reports them.
constexpr int kSkypeInProgress = 5;
constexpr int kSkypeFinished = 7;
constexpr int kSkypeLocalHold = 12;

using bridgetest::kSkypeToneDbfs;
// The extension's tones, as BridgeRig plays them.
constexpr double kPhoneToneDbfs = -10.0;
// What the extension plays once the call is back: a new tone, so that what the Skype side hears of it
// can only have come after the resume, and a digit in band that tells when it has passed.
constexpr double kPhoneToneAfterResumeHz = 1400;
constexpr char kPhoneDigitAfterResume = '9';
constexpr double kPhoneDigitAfterSeconds = 2.0;
// RTP packets the extension must receive after the resume: two seconds' worth.
constexpr long kPacketsAfterResume = 100;
constexpr double kSkypeFrameSeconds = 0.02;
// Left out at the start and the end of what is measured: the jitter buffers settle, the call ends.
constexpr double kSettleSeconds = 0.3;
constexpr std::size_t kWindow = kRate / 50; // 20 ms

struct Road {
    const char* name;
    bool skypeCalls; // the Skype user calls the extension; else the extension calls the Skype user
    const char* skypeUser;
    double skypeToneHz;
};

using testsupport::trimmed;

int eventCount(BaresipPeer& phone, const std::string& type)
{
    int count = 0;
    for (const auto& event : phone.Events())
        count += event.type == type;
    return count;
}

bool skypeWait(BridgeRig& rig, const std::string& id, int status)
{
    return rig.skypectl({"wait", id, std::to_string(status), "--timeout", std::to_string(kPatience)}).exitCode == 0;
}

std::string skypeStatus(BridgeRig& rig, const std::string& id)
{
    for (const auto& call : rig.skypeCalls())
        if (std::to_string(call.id) == id)
            return std::to_string(call.status);
    return "none";
}

// Waits until the Skype call `id` has received `digit`.
bool skypeGotDigit(BridgeRig& rig, const std::string& id, char digit)
{
    return waitUntil(
        [&] {
            for (const auto& call : rig.skypeCalls())
                if (std::to_string(call.id) == id)
                    return call.digits.find(digit) != std::string::npos;
            return false;
        },
        kPatienceTime);
}

// The Skype call the channel placed to `peer`, once it shows; empty when it does not.
std::string placedSkypeCall(BridgeRig& rig, const std::string& peer)
{
    std::string id;
    waitUntil(
        [&] {
            for (const auto& call : rig.skypeCalls())
                if (call.peer == peer && call.kind == 3)
                    id = std::to_string(call.id);
            return !id.empty();
        },
        kPatienceTime);
    return id;
}

// The samples after the last 20 ms in which the tone of `oldHz` is still louder than `newHz`.
std::vector<std::int16_t> afterTone(const std::vector<std::int16_t>& samples, double oldHz, double newHz)
{
    std::size_t after = 0;
    for (std::size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
        const std::vector<std::int16_t> window(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                               samples.begin() + static_cast<std::ptrdiff_t>(at + kWindow));
        if (mediatest::GoertzelPower(window, oldHz) > mediatest::GoertzelPower(window, newHz))
            after = at + kWindow;
    }
    return {samples.begin() + static_cast<std::ptrdiff_t>(after), samples.end()};
}

// The heard sound without its last `seconds` (where the other side may already have gone).
std::vector<std::int16_t> withoutEnd(std::vector<std::int16_t> samples, double seconds)
{
    samples.resize(samples.size() - std::min(samples.size(), static_cast<std::size_t>(seconds * kRate)));
    return samples;
}

// `sent`: the holds of the sender whose sound `samples` carry, when the stand-in sent it; its gaps that a
// hold explains are the computer's. The tone's pitch and level are measured from its first sound on, where the
// gaps are counted from: the recording may begin with silence until the other side's sound first comes
// through, and a second that straddles that start reads low.
void expectWholeTone(const std::vector<std::int16_t>& samples, double hz, double otherHz, double dbfs,
                     const testsupport::SenderHolds& sent = {})
{
    const HeardAudio heard = analyseHeard(withoutEnd(samples, kSettleSeconds), kRate);
    const double firstSound = std::max(heard.firstSoundWindow, 0) * static_cast<double>(kWindow) / kRate;
    mediatest::ExpectTone(mediatest::Excerpt(samples, firstSound + kSettleSeconds, 1.0), hz, otherHz, dbfs);
    if (!testsupport::kThreadSanitizerBuild) {
        EXPECT_EQ(testsupport::unexplainedSilences(heard, sent).size(), 0u)
            << describe(heard) << "; the Skype user's sender " << testsupport::describeHolds(heard, sent);
    }
    EXPECT_NEAR(heard.frequencyHz, hz, hz * 0.02) << describe(heard);
}

class BridgeHoldEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.start()) << rig.failure(); }

    BridgeRig rig{BridgeRig::Options()};
};

// The extension holds a bridged call and resumes it, for a call in each direction: the Skype leg is held
// while the PBX holds and in progress again after the resume, and then each side hears the other's tone
// and digit again.
TEST_F(BridgeHoldEndToEnd, PbxHoldAndResumeCarryToTheSkypeLegInBothDirections)
{
    const std::vector<Road> roads = {
        {"Skype user calls the extension", true, "alice", 600},
        {"extension calls a Skype user", false, "bob", 450},
    };
    const std::string afterResume = rig.file("after-resume.wav");
    ASSERT_TRUE(WriteWav(afterResume, WavAudio{kRate, phoneSound(kPhoneToneAfterResumeHz, kPhoneDigitAfterResume,
                                                                 kPhoneDigitAfterSeconds, 30)}));
    BaresipPeer& phone = rig.phone();
    const double phoneToneHz = rig.options().extensionToneHz;

    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        const std::size_t fromReport = rig.reportCount();
        const std::size_t fromLog = rig.channelLog().size();
        const int established = eventCount(phone, "CALL_ESTABLISHED");
        const int closed = eventCount(phone, "CALL_CLOSED");
        const std::string recording = rig.file(std::string(road.skypeUser) + "-heard.wav");
        const std::string tone = "tone:" + std::to_string(static_cast<int>(road.skypeToneHz));

        std::string id;
        if (road.skypeCalls) {
            const ProgramResult call = rig.skypectl({"call-in", road.skypeUser, "--play", tone, "--record", recording});
            ASSERT_EQ(call.exitCode, 0) << call.err;
            id = trimmed(call.out);
        } else {
            const ProgramResult peer =
                rig.skypectl({"peer", road.skypeUser, "--answer", "after=1", "--play", tone, "--record", recording});
            ASSERT_EQ(peer.exitCode, 0) << peer.err;
            ASSERT_TRUE(phone.Dial("sip:" + std::string(road.skypeUser) + "@127.0.0.1:" + std::to_string(rig.pbx().Port())));
            id = placedSkypeCall(rig, road.skypeUser);
        }
        ASSERT_FALSE(id.empty()) << rig.channelLog();
        ASSERT_TRUE(phone.WaitEvent("CALL_ESTABLISHED", kPatience, established + 1)) << phone.Log();
        ASSERT_TRUE(skypeWait(rig, id, kSkypeInProgress)) << rig.channelLog();
        ASSERT_GE(rig.waitForState(GMS_TALKING, kPatienceTime, fromReport), 0);

        // The call carries audio before the hold. The extension plays its usual sound (an earlier call may
        // have left it playing another).
        ASSERT_TRUE(phone.PlayFile(rig.file("phone-sound.wav"))) << phone.Log();
        EXPECT_TRUE(skypeGotDigit(rig, id, rig.options().extensionDigit)) << rig.channelLog();

        const std::size_t fromHold = rig.reportCount();
        ASSERT_TRUE(phone.Hold()) << phone.Log();
        EXPECT_TRUE(skypeWait(rig, id, kSkypeLocalHold))
            << "the Skype leg is not held: status " << skypeStatus(rig, id) << "\n" << rig.channelLog();
        EXPECT_GE(rig.waitForState(GMS_ON_HOLD, kPatienceTime, fromHold), 0);

        const std::size_t fromResume = rig.reportCount();
        ASSERT_TRUE(phone.Resume()) << phone.Log();
        EXPECT_TRUE(skypeWait(rig, id, kSkypeInProgress))
            << "the Skype leg was not resumed: status " << skypeStatus(rig, id) << "\n" << rig.channelLog();
        EXPECT_GE(rig.waitForState(GMS_TALKING, kPatienceTime, fromResume), 0);

        // Both sides speak again. The extension plays something it did not play before the hold.
        const long packetsAtResume = phone.ReceivedPackets();
        ASSERT_TRUE(phone.PlayFile(afterResume)) << phone.Log();
        EXPECT_TRUE(skypeGotDigit(rig, id, kPhoneDigitAfterResume))
            << "the Skype user did not get the extension's digit after the resume\n" << rig.channelLog();
        EXPECT_TRUE(waitUntil([&] { return phone.ReceivedPackets() >= packetsAtResume + kPacketsAfterResume; },
                              kPatienceTime))
            << "the extension receives no audio after the resume: " << packetsAtResume << " packets, now "
            << phone.ReceivedPackets();

        if (road.skypeCalls) {
            EXPECT_EQ(rig.skypectl({"hangup", id}).exitCode, 0);
        } else {
            EXPECT_TRUE(phone.Hangup());
        }
        ASSERT_TRUE(phone.WaitEvent("CALL_CLOSED", kPatience, closed + 1)) << phone.Log();
        EXPECT_TRUE(skypeWait(rig, id, kSkypeFinished));
        EXPECT_GE(rig.waitForState(GMS_ON_HOOK, kPatienceTime, fromResume), 0);

        {
            // baresip records what it hears only up to its hold (see BaresipPeer::WaitHeardWritten).
            SCOPED_TRACE("the extension heard the Skype user before the hold");
            ASSERT_TRUE(phone.WaitHeardWritten(kPatience)) << phone.Log();
            expectWholeTone(phone.Received().samples, road.skypeToneHz, phoneToneHz, kSkypeToneDbfs,
                            testsupport::readSenderHolds(recording));
        }
        {
            SCOPED_TRACE("the Skype user hears the extension's new tone after the resume");
            const auto newTone = afterTone(SamplesAt8k(ReadWav(recording)), phoneToneHz, kPhoneToneAfterResumeHz);
            // The channel passes the PBX's audio on at real time at most: when the computer has held up the
            // extension's sender or the channel's receiver, what follows at once is dropped but for a short burst,
            // and counted in the log once the call has ended. All of the tone up to its digit arrives but that.
            const double heard = static_cast<double>(newTone.size()) / kRate;
            long pacedOut = 0;
            const auto accounted = [&] {
                const std::string log = rig.channelLog();
                pacedOut = testsupport::pacedOutFrames(log.size() > fromLog ? log.substr(fromLog) : "");
                return heard + static_cast<double>(pacedOut) * kSkypeFrameSeconds >= kPhoneDigitAfterSeconds;
            };
            EXPECT_TRUE(accounted() || waitUntil(accounted, kPatienceTime))
                << "too little of the new tone: " << heard << " s, and " << pacedOut
                << " frames dropped for coming faster than real time\n" << rig.channelLog();
            expectWholeTone(newTone, kPhoneToneAfterResumeHz, phoneToneHz, kPhoneToneDbfs);
        }
    }
    EXPECT_EQ(rig.stopChannel(), 0);
}

} // namespace
