// The call bridge between stand-ins of the two legs: both roads of a call, the codes a PBX call ends with,
// hold and resume, digits, and events that come at the awkward moments the real client and engine allow.

#include "channel/bridge/CallBridge.h"
#include "channel/bridge/CallEndCodes.h"
#include "channel/state/GateMonMsg.h"
#include "channel/audio/SoundBridges.h"
#include "channel/audio/GateToSkypeSound.h"
#include "channel/audio/SkypeToGateSound.h"
#include "tests/channel/bridge/CallBridgeDoubles.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using namespace bridge_test;
using MTObjects::THolder;

// Raw Skype status numbers the tests hand to dispatchCallStatus and FakeSkypeCall. Status 7, which
// the end-code table reports as finished, is written out as a plain number below.
constexpr long kRouting = 1;
constexpr long kRinging = 4;
constexpr long kInProgress = 5;
constexpr long kLocalHold = 12;
constexpr long kRemoteHold = 13;
constexpr long kKindIncoming = 2;

// Builds the same "code" or "code text" string that FakeSkypeSide::setState records, so reports
// can be compared directly.
std::string state(std::uint32_t code, const std::string& text = "")
{
    return std::to_string(code) + (text.empty() ? "" : " " + text);
}

class CallBridgeTest : public ::testing::Test {
protected:
    CallBridgeTest() { bridge.setDisconnectPause(std::chrono::milliseconds(0)); }

    // A PBX call offered to the channel for `callee`, with its audio bridges, as the engine hands it over.
    THolder<FakePbxCall> offer(const std::string& callee, int number = 50)
    {
        CallInfo info;
        info.remoteDisplayName = "Front Desk";
        info.remoteUser = "201";
        info.calledUser = callee;
        info.incoming = 1;
        THolder<FakePbxCall> call(new FakePbxCall(journal, number, CallStateIncoming, info));
        attachSoundBridges(*call);
        return call;
    }

    // A PBX call offered and placed on Skype; the Skype call it became.
    THolder<FakeSkypeCall> placed(const THolder<FakePbxCall>& pbx)
    {
        // Counts the starts before and after, so each offer is expected to produce exactly one
        // StartCall.
        const std::size_t before = skype.root->started.size();
        bridge.onPbxCallRinging(pbx);
        EXPECT_EQ(skype.root->started.size(), before + 1);
        return skype.root->started.empty() ? THolder<FakeSkypeCall>() : skype.root->started.back();
    }

    // An inbound Skype call from `peer` that rings at the channel and is placed on the PBX.
    THolder<FakeSkypeCall> ringing(long id, const std::string& peer)
    {
        // The call is created already ringing and the bridge sees it only through the one
        // dispatched status.
        THolder<FakeSkypeCall> call(new FakeSkypeCall(journal, id, peer, kKindIncoming, kRinging));
        bridge.dispatchCallStatus(call, kRinging);
        return call;
    }

    static std::string ports(const THolder<FakePbxCall>& pbx, long skypeId)
    {
        // The expected pair: the Skype output port is the capture bridge's port and the input port
        // is the player bridge's, joined by "|".
        return "skype " + std::to_string(skypeId) + " SetOutputPort 1 " +
               std::to_string(getCaptureBridge(pbx.Get())->port()) + "|skype " + std::to_string(skypeId) +
               " SetInputPort 1 " + std::to_string(getPlayerBridge(pbx.Get())->port());
    }
    // Takes the first SetOutputPort and first SetInputPort lines for the call, or empty strings
    // when none exist, in the same "out|in" shape as ports().
    std::string portsGiven(long skypeId) const
    {
        const auto out = journal.starting("skype " + std::to_string(skypeId) + " SetOutputPort");
        const auto in = journal.starting("skype " + std::to_string(skypeId) + " SetInputPort");
        return (out.empty() ? "" : out[0]) + "|" + (in.empty() ? "" : in[0]);
    }

    Journal journal;
    FakeSkypeSide skype{journal};
    FakePbxLine line{journal};
    FakeSlaves slaves;
    // Declared last, so it is built after the fakes it is given; members are initialised in
    // declaration order.
    CCallBridge bridge{skype, line, &slaves};
};

TEST(CallEndCodes, StatusAndReasonChooseTheTextsAndTheCode)
{
    struct Case {
        long status;
        long reason;
        const char* statusText;
        const char* reasonText;
        int code;
    };
    // Reading the rows: 3/2 gives 410, 3/1 gives 404, a reason of 4 gives 487 even with an unknown
    // status 42, refused gives 403 and busy 486. An out-of-range status or reason reads "unknown"
    // and falls back to 486 unless the reason picks a code. Some pairs, such as 8/3 and 7/11, give
    // 0.
    const std::vector<Case> cases = {
        {3, 2, "failed", "user is offline", 410},
        {3, 1, "failed", "user doesn't exist", 404},
        {7, 0, "finished", "misc. error", 200},
        {11, 4, "cancelled", "session terminated", 487},
        {8, 3, "missed", "no proxy found", 0},
        {7, 11, "finished", "sound recording error", 0},
        {9, 2, "refused", "user is offline", 403},
        {10, 1, "busy", "user doesn't exist", 486},
        {-1, 12, "unknown", "unknown", 486},
        {3, -5, "failed", "unknown", 486},
        {42, 4, "unknown", "session terminated", 487},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + "/" + std::to_string(c.reason));
        const SkypeCallEnd end = skypeCallEnd(c.status, c.reason);
        EXPECT_STREQ(end.statusText, c.statusText);
        EXPECT_STREQ(end.reasonText, c.reasonText);
        EXPECT_EQ(end.sipCode, c.code);
    }
}

TEST(CallEndCodes, ARingingCallIsRefusedOnlyWithAFailure)
{
    // Codes 300 to 699 pass through unchanged; anything else, such as 0, 200, 299, 700 or -1,
    // becomes 480.
    const std::vector<std::pair<int, int>> cases = {{0, 480}, {200, 480}, {299, 480}, {300, 300}, {403, 403},
                                                    {699, 699}, {700, 480}, {-1, 480}};
    for (const auto& [given, used] : cases) {
        SCOPED_TRACE(given);
        EXPECT_EQ(pbxRefusalCode(given), used);
    }
}

TEST_F(CallBridgeTest, PbxCallBecomesASkypeCallAndIsAnsweredWhenTheCalleeAnswers)
{
    const auto pbx = offer("echo123");
    const auto call = placed(pbx);
    EXPECT_TRUE(journal.contains("root StartCall echo123"));
    EXPECT_EQ(bridge.callCount(), 1u);

    // While the Skype leg only rings, the channel reports calling the callee and the PBX call
    // stays unanswered.
    bridge.dispatchCallStatus(call, kRinging);
    EXPECT_EQ(skype.reports().back(), state(GMS_CALLING, "echo123"));
    EXPECT_FALSE(journal.contains("pbx 50 Answer")) << "not before the callee answers";

    call->setState(kInProgress);
    // Reaching in-progress is what gives the Skype call its two audio ports and answers the PBX
    // call.
    bridge.dispatchCallStatus(call, kInProgress);
    EXPECT_EQ(portsGiven(call->GetCallId()), ports(pbx, call->GetCallId()));
    EXPECT_TRUE(journal.contains("pbx 50 Answer"));

    pbx->SetState(CallStateConnected);
    bridge.onPbxCallEstablished(pbx);
    // The talk text first names the callee and, after the next in-progress status, the PBX side's
    // remote user 201.
    EXPECT_EQ(skype.reports().back(), state(GMS_TALKING, "Front Desk talks to echo123"));
    bridge.dispatchCallStatus(call, kInProgress);
    EXPECT_EQ(skype.reports().back(), state(GMS_TALKING, "Front Desk talks to 201"));

    // Ending the Skype leg with 7/0 hangs up the PBX call once with 480, drops the call and
    // reports on-hook.
    call->setState(7, 0);
    bridge.dispatchCallStatus(call, 7);
    EXPECT_EQ(journal.starting("pbx 50 Hangup"), std::vector<std::string>{"pbx 50 Hangup 480"});
    EXPECT_EQ(skype.reports().back(), state(GMS_ON_HOOK));
    EXPECT_EQ(bridge.callCount(), 0u);
}

TEST_F(CallBridgeTest, SkypeLegThatFailsRefusesTheRingingPbxCallWithItsCode)
{
    struct Case {
        long status;
        long reason;
        int code;
    };
    // Offline 410, unknown name 404, refused 403, busy 486; a failure without a failure code is no success.
    const std::vector<Case> cases = {{3, 2, 410}, {3, 1, 404}, {9, 0, 403}, {10, 2, 486}, {7, 0, 480}, {8, 5, 480}};
    // The journal is never cleared, so every case uses its own PBX number to keep its Hangup lines
    // apart.
    int number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + "/" + std::to_string(c.reason));
        const auto pbx = offer("someone", number);
        const auto call = placed(pbx);
        call->setState(c.status, c.reason);
        bridge.dispatchCallStatus(call, c.status);
        EXPECT_EQ(journal.starting("pbx " + std::to_string(number) + " Hangup"),
                  std::vector<std::string>{"pbx " + std::to_string(number) + " Hangup " + std::to_string(c.code)});
        EXPECT_EQ(bridge.callCount(), 0u);
        ++number;
    }
}

TEST_F(CallBridgeTest, PbxCallThatCannotBePlacedIsRefused)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int code;
    };
    const std::vector<Case> cases = {
        {"no accepted Skype user", [&] { skype.user.clear(); }, 480},
        {"the client refuses the call", [&] { skype.root->startFails = true; }, 480},
        {"the client gives no call", [&] { skype.root->startGivesNothing = true; }, 480},
        {"a master with other channels", [&] { skype.master = true; slaves.names = {"chan.user07", "slave02"}; },
         600},
    };
    int number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same fixture runs every case, so the user, master flag, slaves and start failures
        // are reset before each arrange().
        skype.user = "chan.user07";
        skype.master = false;
        slaves.names.clear();
        skype.root->startFails = skype.root->startGivesNothing = false;
        c.arrange();
        const auto pbx = offer("someone", number);
        bridge.onPbxCallRinging(pbx);
        EXPECT_EQ(journal.starting("pbx " + std::to_string(number) + " Hangup"),
                  std::vector<std::string>{"pbx " + std::to_string(number) + " Hangup " + std::to_string(c.code)});
        EXPECT_EQ(bridge.callCount(), 0u);
        ++number;
    }
    // A master whose only known channel is itself bridges the call.
    skype.master = true;
    slaves.names = {"chan.user07"};
    // The list without its own name is empty, so the master places the call like any channel.
    placed(offer("someone", number));
    EXPECT_EQ(bridge.callCount(), 1u);
}

TEST_F(CallBridgeTest, SkypeCallBecomesAPbxCallAndIsAnsweredWhenThePbxAnswers)
{
    const auto call = ringing(7, "alice");
    // The PBX call goes to the accepted Skype user, "chan.user07".
    EXPECT_TRUE(journal.contains("line makeCall alice alice chan.user07"));
    ASSERT_EQ(line.made.size(), 1u);
    const auto pbx = line.made[0];
    EXPECT_EQ(skype.reports().back(), state(GMS_INCOMING_CALL, "alice"));
    EXPECT_FALSE(journal.contains("skype 7 Answer")) << "the Skype call rings until the PBX answers";

    // The client repeats the ringing: one PBX call, and the state keeps naming the caller.
    bridge.dispatchCallStatus(call, kRinging);
    // A second ringing status creates no second PBX call.
    EXPECT_EQ(line.made.size(), 1u);
    EXPECT_EQ(skype.reports().back(), state(GMS_INCOMING_CALL, "alice"));

    pbx->SetState(CallStateConnected);
    bridge.onPbxCallEstablished(pbx);
    // The PBX answer is what gives the Skype call its ports and answers it.
    EXPECT_EQ(portsGiven(7), ports(pbx, 7));
    EXPECT_TRUE(journal.contains("skype 7 Answer"));

    call->setState(kInProgress);
    bridge.dispatchCallStatus(call, kInProgress);
    EXPECT_EQ(skype.reports().back(), state(GMS_TALKING, "alice talks to chan.user07"));

    // The PBX hangs up: the Skype call follows.
    bridge.onPbxCallEnded(pbx);
    // With the PBX gone the Skype call is hung up and the bridge holds no call.
    EXPECT_TRUE(journal.contains("skype 7 HangUp"));
    EXPECT_EQ(bridge.callCount(), 0u);
}

TEST_F(CallBridgeTest, SkypeCallThatCannotReachThePbxIsDropped)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"line not registered", [&] { line.registered = false; }},
        {"no accepted Skype user", [&] { skype.user.clear(); }},
    };
    // Distinct ids per case keep the journal lines of each case apart.
    long id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        line.registered = true;
        skype.user = "chan.user07";
        c.arrange();
        ringing(id, "alice");
        EXPECT_TRUE(journal.contains("skype " + std::to_string(id) + " HangUp"));
        EXPECT_EQ(bridge.callCount(), 0u);
        ++id;
    }
}

TEST_F(CallBridgeTest, CallsTheSkypeUserStartsAreNotBridged)
{
    // Kind 3 is the kind FakeSkypeRoot gives calls it starts; in the routing state such a call
    // reaches no PBX call, and the channel only reports calling bob.
    THolder<FakeSkypeCall> call(new FakeSkypeCall(journal, 9, "bob", 3, kRouting));
    bridge.dispatchCallStatus(call, kRouting);
    EXPECT_TRUE(line.made.empty());
    EXPECT_EQ(skype.reports().back(), state(GMS_CALLING, "bob"));
}

TEST_F(CallBridgeTest, TheChannelIsFreeOnlyWhenItsLastCallEnds)
{
    // The first call is Skype-to-PBX (PBX number 1), the second PBX-to-Skype (PBX number 60).
    const auto first = ringing(1, "alice");
    const auto second = placed(offer("bob", 60));
    first->setState(7, 0);
    bridge.dispatchCallStatus(first, 7);
    EXPECT_TRUE(journal.contains("pbx 1 Hangup 480"));
    // No on-hook report may appear while the second call remains.
    for (const auto& report : skype.reports())
        EXPECT_NE(report, state(GMS_ON_HOOK)) << "the second call is still bridged";
    second->setState(7, 0);
    bridge.dispatchCallStatus(second, 7);
    EXPECT_EQ(skype.reports().back(), state(GMS_ON_HOOK));

    // A call the bridge never knew only reports the channel free.
    THolder<FakeSkypeCall> stranger(new FakeSkypeCall(journal, 77, "carol", kKindIncoming, 7));
    bridge.dispatchCallStatus(stranger, 7);
    EXPECT_EQ(skype.reports().back(), state(GMS_ON_HOOK));
}

// A PBX hold holds the Skype leg and the PBX's resume resumes it, whichever side placed the call.
TEST_F(CallBridgeTest, PbxHoldAndResumeFollowOnTheSkypeLegInBothDirections)
{
    // The journal is cleared each pass, but `line.made` and the root's started calls carry over.
    // Each pass ends its PBX call so the next one starts without a bridged call.
    for (const bool fromPbx : {true, false}) {
        SCOPED_TRACE(fromPbx ? "call from the PBX" : "call from Skype");
        journal.clear();
        THolder<FakePbxCall> pbx;
        THolder<FakeSkypeCall> call;
        if (fromPbx) {
            pbx = offer("echo123");
            call = placed(pbx);
        } else {
            call = ringing(5, "alice");
            pbx = line.made.back();
        }
        const std::string leg = "skype " + std::to_string(call->GetCallId()) + " ";
        pbx->SetState(CallStateConnected);
        call->setState(kInProgress);

        // A PBX remote hold must hold the Skype leg. The Skype call's own local-hold report then
        // gives an on-hold state but sends no Hold back to the PBX.
        pbx->SetState(CallStateRemoteHeld);
        bridge.onPbxCallHeld(pbx);
        EXPECT_TRUE(journal.contains(leg + "Hold"));
        call->setState(kLocalHold);
        bridge.dispatchCallStatus(call, kLocalHold);
        EXPECT_EQ(skype.reports().back(), state(GMS_ON_HOLD));
        EXPECT_TRUE(journal.starting("pbx " + std::to_string(pbx->number()) + " Hold").empty())
            << "the PBX's own hold is not sent back";

        // A connected PBX again resumes the Skype leg; a second establish while the Skype call is
        // already in progress must not resume it twice.
        pbx->SetState(CallStateConnected);
        bridge.onPbxCallEstablished(pbx);
        EXPECT_TRUE(journal.contains(leg + "Unhold"));

        // A second resume finds nothing to resume.
        call->setState(kInProgress);
        bridge.onPbxCallEstablished(pbx);
        EXPECT_EQ(journal.starting(leg + "Unhold").size(), 1u);

        bridge.onPbxCallEnded(pbx);
    }
}

TEST_F(CallBridgeTest, SkypeHoldAndResumeFollowOnThePbxLeg)
{
    const auto call = ringing(5, "alice");
    const auto pbx = line.made.back();
    pbx->SetState(CallStateConnected);
    // With the PBX call connected, a Skype remote hold holds the PBX call and reports on-hold.
    call->setState(kRemoteHold);
    bridge.dispatchCallStatus(call, kRemoteHold);
    EXPECT_TRUE(journal.contains("pbx 1 Hold"));
    EXPECT_EQ(skype.reports().back(), state(GMS_ON_HOLD));

    // Not connected any more: a further hold event leaves the PBX call alone.
    pbx->SetState(CallStateLocalHeld);
    bridge.dispatchCallStatus(call, kRemoteHold);
    EXPECT_EQ(journal.starting("pbx 1 Hold").size(), 1u);

    call->setState(kInProgress);
    bridge.dispatchCallStatus(call, kInProgress);
    // Going back to in-progress resumes the PBX leg.
    EXPECT_TRUE(journal.contains("pbx 1 Unhold"));
}

TEST_F(CallBridgeTest, QueueBehaviorLeavesARingingSkypeCallRinging)
{
    struct Case {
        bool queue;
        long skypeState;
        bool hungUp;
    };
    // With queueing on, a Skype call still ringing or routing is left alone when its PBX call
    // ends, and one already in progress is hung up. With queueing off it is always hung up. In
    // every case the bridge drops its call.
    const std::vector<Case> cases = {
        {true, kRinging, false}, {true, kRouting, false}, {true, kInProgress, true}, {false, kRinging, true}};
    long id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.queue) + "/" + std::to_string(c.skypeState));
        bridge.setQueueBehavior(c.queue);
        const auto call = ringing(id, "alice");
        call->setState(c.skypeState);
        bridge.onPbxCallEnded(line.made.back());
        EXPECT_EQ(journal.contains("skype " + std::to_string(id) + " HangUp"), c.hungUp);
        EXPECT_EQ(bridge.callCount(), 0u);
        ++id;
    }
    // A call left in the queue is bridged again when it rings again.
    bridge.setQueueBehavior(true);
    const auto call = ringing(id, "alice");
    const std::size_t made = line.made.size();
    // The PBX leg ends with the Skype call left in the queue, and the next ringing status makes a
    // new PBX call for it.
    bridge.onPbxCallEnded(line.made.back());
    bridge.dispatchCallStatus(call, kRinging);
    EXPECT_EQ(line.made.size(), made + 1);
    EXPECT_EQ(bridge.callCount(), 1u);
}

TEST_F(CallBridgeTest, SkypeDigitsReachThePbxAsInbandTones)
{
    const auto call = ringing(3, "alice");
    // Digits 0–9 go out as themselves, "*" as 10 and "#" as 11, each lasting 200 ms with mode 1.
    // "A" and an empty digit send nothing. The journal is cleared per case so each check sees only
    // its own tones.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"5", "pbx 1 SendDTMF 5 200 1"}, {"0", "pbx 1 SendDTMF 0 200 1"}, {"*", "pbx 1 SendDTMF 10 200 1"},
        {"#", "pbx 1 SendDTMF 11 200 1"}, {"A", ""}, {"", ""}};
    for (const auto& [digit, sent] : cases) {
        SCOPED_TRACE(digit);
        journal.clear();
        bridge.onDtmf(call, digit);
        EXPECT_EQ(journal.starting("pbx 1 SendDTMF"), sent.empty() ? std::vector<std::string>{}
                                                                    : std::vector<std::string>{sent});
    }
}

TEST_F(CallBridgeTest, DisconnectAllEndsBothLegsOfEveryCall)
{
    const auto inbound = ringing(1, "alice");
    const auto outbound = placed(offer("bob", 60));
    // Both legs of both calls are ended: the Skype calls are hung up and the PBX calls get 480.
    bridge.disconnectAll();
    EXPECT_TRUE(journal.contains("skype 1 HangUp"));
    EXPECT_TRUE(journal.contains("skype " + std::to_string(outbound->GetCallId()) + " HangUp"));
    EXPECT_TRUE(journal.contains("pbx 1 Hangup 480"));
    EXPECT_TRUE(journal.contains("pbx 60 Hangup 480"));
    EXPECT_FALSE(bridge.hasCalls());
    // The Skype calls' end events that follow find nothing left to end.
    bridge.dispatchCallStatus(inbound, 7);
    EXPECT_EQ(journal.starting("pbx 1 Hangup").size(), 1u);
}

TEST_F(CallBridgeTest, LostAttachmentEndsThePbxLegsWithItsCode)
{
    ringing(1, "alice");
    ringing(2, "bob");
    ASSERT_TRUE(bridge.hasCalls());
    // The given code reaches every PBX leg and the bridge is left with no calls.
    bridge.endAllPbxCalls(480);
    EXPECT_TRUE(journal.contains("pbx 1 Hangup 480"));
    EXPECT_TRUE(journal.contains("pbx 2 Hangup 480"));
    EXPECT_FALSE(bridge.hasCalls());
}

TEST_F(CallBridgeTest, MasterTransfersInboundCallsToTheFirstSlaveThatTakesThem)
{
    skype.master = true;
    // The master's own name is in the list and is skipped. slave02 is not allowed, slave03's
    // transfer throws, so slave04 is the first that takes the call.
    slaves.names = {"chan.user07", "slave02", "slave03", "slave04"};
    THolder<FakeSkypeCall> call(new FakeSkypeCall(journal, 8, "alice", kKindIncoming, kRinging));
    call->transferAllowed = [](const std::string& name) { return name != "slave02"; };
    call->transferFails = [](const std::string& name) { return name == "slave03"; };
    bridge.dispatchCallStatus(call, kRinging);
    EXPECT_EQ(journal.starting("skype 8 Transfer"), std::vector<std::string>{"skype 8 Transfer slave04"});
    // After a successful transfer the call is hung up here, slave04 is marked busy and no PBX call
    // is made.
    EXPECT_TRUE(journal.contains("skype 8 HangUp"));
    EXPECT_EQ(slaves.busy, std::vector<std::string>{"slave04"});
    EXPECT_TRUE(line.made.empty());

    // Nobody takes it: the call is bridged to the PBX as on any channel.
    slaves.names = {"slave02"};
    THolder<FakeSkypeCall> second(new FakeSkypeCall(journal, 9, "bob", kKindIncoming, kRinging));
    // When no slave allows a transfer, the call falls through to the PBX.
    second->transferAllowed = [](const std::string&) { return false; };
    bridge.dispatchCallStatus(second, kRinging);
    EXPECT_EQ(line.made.size(), 1u);
}

TEST(SoundBridges, APbxCallGetsTwoListeningBridges)
{
    Journal journal;
    THolder<FakePbxCall> call(new FakePbxCall(journal, 1, CallStateNew, CallInfo()));
    attachSoundBridges(*call);
    CGateToSkypeSound* player = getPlayerBridge(call.Get());
    CSkypeToGateSound* capture = getCaptureBridge(call.Get());
    ASSERT_NE(player, nullptr);
    ASSERT_NE(capture, nullptr);
    // Each call gets two positive and different ports, and both bridges start with mute flag 1.
    EXPECT_GT(player->port(), 0);
    EXPECT_GT(capture->port(), 0);
    EXPECT_NE(player->port(), capture->port());
    EXPECT_EQ(player->muteFlag(), 1) << "muted until the PBX call is up";
    EXPECT_EQ(capture->muteFlag(), 1);
}

// Events that the client or the engine deliver on their own threads while the bridge is still creating the
// call they belong to.
class CallBridgeThreads : public CallBridgeTest {};

TEST_F(CallBridgeThreads, SkypeEventsBeforeStartCallReturnsAreNotLost)
{
    struct Case {
        long status;
        long reason;
        std::string expected;
    };
    // The callee is offline at once, or answers at once.
    const std::vector<Case> cases = {{3, 2, "pbx 1 Hangup 410"}, {kInProgress, 0, "pbx 2 Answer"}};
    int number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The hook captures `c` by reference and is replaced on every pass, so each run sees its
        // own case.
        skype.root->onStart = [&](const THolder<FakeSkypeCall>& call) {
            call->setState(c.status, c.reason);
            // The binding's event thread delivers the events while StartCall has not returned.
            std::thread events([&] {
                bridge.dispatchCallStatus(THolder<ISkypeCall>(call), kRouting);
                bridge.dispatchCallStatus(THolder<ISkypeCall>(call), c.status);
            });
            events.join();
        };
        placed(offer("quick", number));
        EXPECT_TRUE(journal.contains(c.expected));
        ++number;
    }
}

TEST_F(CallBridgeThreads, PbxAnswerOrRejectionBeforeMakeCallReturnsIsNotLost)
{
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "rejected");
        const long id = answered ? 1 : 2;
        // The dialog thread answers or ends the PBX call and is joined before makeCall returns, so
        // the bridge hears the outcome before it holds the new call.
        line.onMakeCall = [&](const THolder<FakePbxCall>& pbx) {
            // The engine's dialog thread reports the PBX's final answer before makeCall has returned.
            std::thread dialog([&] {
                if (answered) {
                    pbx->SetState(CallStateConnected);
                    bridge.onPbxCallEstablished(THolder<ICall>(pbx));
                } else {
                    pbx->SetState(CallStateBusy);
                    bridge.onPbxCallEnded(THolder<ICall>(pbx));
                }
            });
            dialog.join();
        };
        const std::size_t before = bridge.callCount();
        ringing(id, "alice");
        EXPECT_TRUE(journal.contains("skype " + std::to_string(id) + (answered ? " Answer" : " HangUp")));
        // An answered call stays bridged and adds one; a rejected one is hung up on Skype and
        // leaves the count unchanged.
        EXPECT_EQ(bridge.callCount(), before + (answered ? 1 : 0));
    }
}

TEST_F(CallBridgeThreads, PbxDigitsReachTheSkypeCallWithoutHoldingUpTheEngine)
{
    const auto call = ringing(4, "alice");
    const auto pbx = line.made.back();
    call->setState(kInProgress);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The first SendDigit blocks until release is set. Because the test thread sets it only after
    // both sendDtmfToSkype calls, those calls must return without waiting on the client, or the
    // test would hang.
    call->onSendDigit = [released] { released.wait(); };

    // The client is slow to take the first digit; the engine's receive thread goes on regardless.
    bridge.sendDtmfToSkype(pbx, "1");
    bridge.sendDtmfToSkype(pbx, "#");
    release.set_value();
    ASSERT_TRUE(journal.waitFor("skype 4 SendDigit #"));
    // The two digits must still reach the client in the order they were sent.
    EXPECT_EQ(journal.starting("skype 4 SendDigit"),
              (std::vector<std::string>{"skype 4 SendDigit 1", "skype 4 SendDigit #"}));

    // Only a call in progress takes digits.
    call->onSendDigit = nullptr;
    call->setState(kLocalHold);
    // The hook leaves a journal line when the bridge reads the state for digit 2. That shows the
    // check happened before the state goes back to in-progress.
    call->onGetCallState = [&] { journal.add("state asked"); };
    bridge.sendDtmfToSkype(pbx, "2");
    ASSERT_TRUE(journal.waitFor("state asked"));
    call->setState(kInProgress);
    bridge.sendDtmfToSkype(pbx, "3");
    ASSERT_TRUE(journal.waitFor("skype 4 SendDigit 3"));
    // Digit 2, asked for while on hold, is never sent, though digit 3 after it is.
    EXPECT_FALSE(journal.contains("skype 4 SendDigit 2"));
}

} // namespace
