#include "CallTestEngine.h"

#include "engine/media/RTPCallImpl.h"
#include "engine/api/DtmfEvents.h"
#include "engine/sip/ISIPCall.h"
#include "engine/sip/StaleTryingWatcher.h"
#include "support/LocalPorts.h"
#include "support/SippPeer.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <list>
#include <thread>

namespace {

using calltest::CallEngineRun;
using calltest::EventLog;
using calltest::RecordingCallListener;
using MTObjects::THolder;
using testsupport::FreeLocalPort;
using testsupport::ScenarioFile;
using testsupport::SippPeer;
using Strings = std::vector<std::string>;

// One engine on a port of its own, with the event log its lines and calls report to.
class CallPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = FreeLocalPort();
        engine = std::make_unique<CallEngineRun>(port);
        ASSERT_TRUE(engine->Started());
        listener = THolder<RecordingCallListener>(new RecordingCallListener(log));
    }
    void TearDown() override { engine.reset(); }

    // A line of `user`, entered in the registry under user@127.0.0.1 as its registration would. It reports
    // to the test's log, or to `events` (the log of one case of a table).
    THolder<ILine> RegisteredLine(const std::string& user, EventLog* events = nullptr)
    {
        THolder<RecordingCallListener> calls = events ? THolder<RecordingCallListener>(new RecordingCallListener(*events))
                                                      : listener;
        THolder<ILine> line = calltest::MakeLine(events ? *events : log, user, calls);
        engine->Register(user + "@127.0.0.1", calltest::SipLineOf(line));
        return line;
    }
    // An outgoing call as the phone's answer set it up: connected and sending, at the answer's 30 ms.
    static void ExpectSendingAsAnswered(const THolder<ICall>& call)
    {
        EXPECT_EQ(call->GetState(), CallStateConnected);
        auto* rtp = dynamic_cast<RTPCallImpl*>(call.Get());
        ASSERT_NE(rtp, nullptr);
        EXPECT_TRUE(rtp->GetSendCodec());
        EXPECT_EQ(rtp->GetPacketTime(), 30) << "the answer's ptime";
        EXPECT_TRUE(rtp->IsSending());
    }
    std::string Remote() const { return "127.0.0.1:" + std::to_string(port); }
    // The target of an outgoing call to the sipp peer.
    static std::string Bob(const SippPeer& peer) { return "sip:bob@127.0.0.1:" + std::to_string(peer.Port()); }
    // Our call from `line` to the sipp peer; empty when the line refused to place it.
    static THolder<ICall> CallPhone(const THolder<ILine>& line, const SippPeer& phone)
    {
        THolder<ICall> call;
        line->MakeCallTo(&call, Bob(phone).c_str(), {});
        return call;
    }

    // Holds and resumes an established outgoing call, then hangs up, as the channel core would.
    void HoldResumeAndHangUp(const THolder<ICall>& call, const std::function<void()>& afterEachStep = {})
    {
        auto check = [&] {
            if (afterEachStep)
                afterEachStep();
        };
        EXPECT_TRUE(call->Hold());
        ASSERT_TRUE(log.WaitFor("LocalHold"));
        check();
        EXPECT_TRUE(call->Unhold());
        ASSERT_TRUE(log.WaitFor("Established", 2));
        check();
        EXPECT_TRUE(call->Hangup(0));
        ASSERT_TRUE(log.WaitFor("Ended 9"));
    }

    int port = 0;
    EventLog log;
    THolder<RecordingCallListener> listener;
    // The event logs of a test's cases: they outlive the engine, whose calls report to them.
    std::list<EventLog> caseLogs;
    std::unique_ptr<CallEngineRun> engine;
};

std::string media(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& l : lines)
        out += (out.empty() ? "" : "\n      ") + l;
    return out;
}

TEST_F(CallPeer, IncomingCallIsAnsweredHeldResumedGetsOneInfoDigitAndEndsByBye)
{
    THolder<ILine> line = RegisteredLine("alice");
    SippPeer pbx(ScenarioFile("uac_call_hold_info.xml"), 1,
        {{"user", "alice"}, {"agent", calltest::LineFor("alice").userAgent}}, Remote());
    ASSERT_TRUE(pbx.Ok());
    ASSERT_TRUE(log.WaitFor("Ringing"));
    THolder<ICall> call = log.LastCall();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->GetState(), CallStateIncoming);
    // The channel core answers from its own thread: posted, true at once.
    EXPECT_TRUE(call->Answer());
    EXPECT_EQ(pbx.Wait(60), 0) << pbx.Output() << pbx.Messages();
    ASSERT_TRUE(log.WaitFor("Ended 8"));
    EXPECT_EQ(log.Events(), (Strings {"NewCall alice", "Ringing", "Established", "Held", "Established", "DTMF 2 5",
                                "Ended 8"}));
    EXPECT_TRUE(log.AllOnDialogThread());
    CallInfo info;
    call->GetCallInfo(&info);
    EXPECT_EQ(info.remoteDisplayName, "Pbx Caller");
    EXPECT_EQ(info.remoteUser, "200");
    EXPECT_EQ(info.calledUser, "alice");
    EXPECT_EQ(info.subject, "Test call");
    EXPECT_EQ(info.lineUser, "alice");
    EXPECT_EQ(info.incoming, 1);
    // 180 came before the 200, which carried our SDP (the scenario checks its m= and o= lines).
    const std::string messages = pbx.Messages();
    EXPECT_LT(messages.find("SIP/2.0 180"), messages.find("SIP/2.0 200"));
}

// Another party takes over an answered call with an INVITE that carries Replaces (a transfer the PBX
// completes): the call moves to the new dialog and is answered at once without ringing again, the replaced
// dialog ends with our BYE, and the channel keeps its one call, which the new party ends.
TEST_F(CallPeer, InviteWithReplacesTakesOverTheAnsweredCall)
{
    THolder<ILine> line = RegisteredLine("alice");
    SippPeer caller(ScenarioFile("uac_answered_then_replaced.xml"), 1, {{"user", "alice"}}, Remote());
    ASSERT_TRUE(caller.Ok());
    ASSERT_TRUE(log.WaitFor("Ringing"));
    THolder<ICall> call = log.LastCall();
    ASSERT_TRUE(call);
    EXPECT_TRUE(call->Answer());
    ASSERT_TRUE(log.WaitFor("Established"));
    THolder<ISIPCall> sipCall(dynamic_cast<ISIPCall*>(call.Get()));
    ASSERT_TRUE(sipCall);
    // The dialog as we know it: our tag is the to-tag, the caller's the from-tag.
    const std::string replaces = calltest::OnDialogThread([&] {
        const InviteSessionState& s = sipCall->Session();
        return s.callId + ";to-tag=" + s.localTag + ";from-tag=" + s.remoteTag;
    });
    ASSERT_EQ(replaces.find(";to-tag=;"), std::string::npos) << replaces;

    SippPeer target(ScenarioFile("uac_replaces.xml"), 1, {{"user", "alice"}, {"replaces", replaces}}, Remote());
    ASSERT_TRUE(target.Ok());
    EXPECT_EQ(caller.Wait(60), 0) << caller.Output() << caller.Messages();
    EXPECT_EQ(target.Wait(60), 0) << target.Output() << target.Messages();
    ASSERT_TRUE(log.WaitFor("Ended 8"));
    EXPECT_EQ(log.Events(), (Strings {"NewCall alice", "Ringing", "Established", "Established", "Ended 8"}));
    EXPECT_EQ(log.LastCall().Get(), call.Get()) << "no second call";
    CallInfo info;
    call->GetCallInfo(&info);
    EXPECT_EQ(info.remoteDisplayName, "Transfer Target");
    EXPECT_EQ(info.remoteUser, "300");
    EXPECT_EQ(info.incoming, 1);
    const std::string messages = target.Messages();
    EXPECT_EQ(messages.find("SIP/2.0 180"), std::string::npos) << "no ringing for the takeover";
}

// Not only the first INVITE: the hold re-INVITE, an INFO and the BYE name the line's user agent too (the
// scenario checks each; the incoming call's scenario checks our 180 and 200).
TEST_F(CallPeer, EveryRequestOfAnOutgoingCallNamesTheLinesUserAgent)
{
    THolder<ILine> line = RegisteredLine("alice");
    SippPeer phone(ScenarioFile("uas_user_agent.xml"), 1, {{"agent", calltest::LineFor("alice").userAgent}});
    ASSERT_TRUE(phone.Ok());
    THolder<ICall> call = CallPhone(line, phone);
    ASSERT_TRUE(call);
    ASSERT_TRUE(log.WaitFor("Established"));
    EXPECT_TRUE(call->Hold());
    ASSERT_TRUE(log.WaitFor("LocalHold"));
    EXPECT_TRUE(call->SendDTMF(5, 100, dtmf::kModeSipInfo));
    // The BYE only after the INFO has its answer, as the scenario expects them in turn.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const std::string messages = phone.Messages();
        const auto info = messages.find("INFO sip:");
        return info != std::string::npos && messages.find("SIP/2.0 200 OK", info) != std::string::npos;
    })) << phone.Messages();
    EXPECT_TRUE(call->Hangup(0));
    EXPECT_EQ(phone.Wait(60), 0) << phone.Output() << phone.Messages();
}

TEST_F(CallPeer, InvitesThatFindNoLineOrNoUsableAudioAreRefused)
{
    const std::string pcmu = media({"m=audio 6000 RTP/AVP 0", "a=rtpmap:0 PCMU/8000"});
    struct Case {
        const char* name;
        Strings lines;
        const char* user;
        std::string offer;
        const char* code;
        Strings events;
    };
    const std::vector<Case> cases = {
        {"no line registered", {}, "alice", pcmu, "404", {}},
        {"two lines, neither named", {"alice", "carol"}, "nobody", pcmu, "404", {}},
        {"audio sharing no codec", {"alice"}, "alice",
         media({"m=audio 6000 RTP/AVP 98", "a=rtpmap:98 opus/48000/2"}), "488",
         {"NewCall alice", "Ringing", "Ended 9"}},
        {"video only", {"alice"}, "alice", media({"m=video 6000 RTP/AVP 31"}), "488",
         {"NewCall alice", "Ringing", "Ended 9"}},
        {"secure audio only, not accepted by the line", {"alice"}, "alice",
         media({"m=audio 6000 RTP/SAVP 0", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 "
                                            "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVzcyAoc2VxdWVu"}),
         "488", {"NewCall alice", "Ringing", "Ended 9"}},
        {"malformed m= line", {"alice"}, "alice", media({"m=audio port RTP/AVP 0"}), "488", {}},
        {"port out of range", {"alice"}, "alice", media({"m=audio 70000 RTP/AVP 0"}), "488", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine.reset();
        engine = std::make_unique<CallEngineRun>(port = FreeLocalPort());
        ASSERT_TRUE(engine->Started());
        EventLog caseLog;
        THolder<RecordingCallListener> calls(new RecordingCallListener(caseLog));
        std::vector<THolder<ILine>> lines;
        for (const auto& user : c.lines) {
            lines.push_back(calltest::MakeLine(caseLog, user, calls));
            engine->Register(user + "@127.0.0.1", calltest::SipLineOf(lines.back()));
        }
        SippPeer pbx(ScenarioFile("uac_refused_invite.xml"), 1,
            {{"user", c.user}, {"media", c.offer}, {"code", c.code}}, Remote());
        ASSERT_TRUE(pbx.Ok());
        EXPECT_EQ(pbx.Wait(60), 0) << pbx.Output() << pbx.Messages();
        if (!c.events.empty())
            caseLog.WaitFor(c.events.back());
        EXPECT_EQ(caseLog.Events(), c.events);
    }
}

// A re-INVITE whose offer cannot be taken is refused with 488, and the call goes on until the PBX's BYE.
TEST_F(CallPeer, AReinviteWithAnOfferThatCannotBeTakenIsRefusedAndTheCallGoesOn)
{
    const std::vector<std::pair<const char*, std::string>> offers = {
        {"audio sharing no codec", media({"m=audio 6000 RTP/AVP 98", "a=rtpmap:98 opus/48000/2"})},
        {"malformed m= line", media({"m=audio port RTP/AVP 0"})},
    };
    for (const auto& [name, offer] : offers) {
        SCOPED_TRACE(name);
        EventLog& caseLog = caseLogs.emplace_back();
        THolder<ILine> line = RegisteredLine("alice", &caseLog);
        SippPeer pbx(ScenarioFile("uac_reinvite_refused.xml"), 1, {{"user", "alice"}, {"media", offer}}, Remote());
        ASSERT_TRUE(pbx.Ok());
        ASSERT_TRUE(caseLog.WaitFor("Ringing"));
        EXPECT_TRUE(caseLog.LastCall()->Answer());
        EXPECT_EQ(pbx.Wait(60), 0) << pbx.Output() << pbx.Messages();
        ASSERT_TRUE(caseLog.WaitFor("Ended 8"));
        EXPECT_EQ(caseLog.Events(), (Strings{"NewCall alice", "Ringing", "Established", "Ended 8"}));
    }
}

TEST_F(CallPeer, OneRegisteredLineTakesEveryInviteAndSeveralAreChosenByUser)
{
    struct Case {
        const char* name;
        Strings lines;
        const char* user;
        const char* reached;
    };
    const std::vector<Case> cases = {
        {"the only line, whatever the URI names", {"alice"}, "somebody", "NewCall alice"},
        {"two lines, the named one", {"alice", "carol"}, "carol", "NewCall carol"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine.reset();
        engine = std::make_unique<CallEngineRun>(port = FreeLocalPort());
        ASSERT_TRUE(engine->Started());
        EventLog caseLog;
        THolder<RecordingCallListener> calls(new RecordingCallListener(caseLog));
        // The channel refuses the call while it rings.
        calls->onRinging = [](THolder<ICall> call) { call->Hangup(486); };
        std::vector<THolder<ILine>> lines;
        for (const auto& user : c.lines) {
            lines.push_back(calltest::MakeLine(caseLog, user, calls));
            engine->Register(user + "@127.0.0.1", calltest::SipLineOf(lines.back()));
        }
        SippPeer pbx(ScenarioFile("uac_refused_invite.xml"), 1,
            {{"user", c.user}, {"media", media({"m=audio 6000 RTP/AVP 0"})}, {"code", "486"}}, Remote());
        ASSERT_TRUE(pbx.Ok());
        EXPECT_EQ(pbx.Wait(60), 0) << pbx.Output() << pbx.Messages();
        ASSERT_TRUE(caseLog.WaitFor("Ended 9"));
        EXPECT_EQ(caseLog.Events(), (Strings {c.reached, "Ringing", "Ended 9"}));
    }
}

TEST_F(CallPeer, OutgoingCallIsAnsweredHeldAndResumedByUsAndHungUp)
{
    THolder<ILine> line = RegisteredLine("alice");
    SippPeer phone(ScenarioFile("uas_answer_hold_bye.xml"), 1);
    ASSERT_TRUE(phone.Ok());
    THolder<ICall> call = CallPhone(line, phone);
    ASSERT_TRUE(call);
    ASSERT_TRUE(log.WaitFor("Established"));
    ExpectSendingAsAnswered(call);
    auto* rtp = dynamic_cast<RTPCallImpl*>(call.Get());
    ASSERT_NE(rtp, nullptr);

    int step = 0;
    HoldResumeAndHangUp(call, [&] {
        const bool held = step++ == 0;
        EXPECT_EQ(call->GetState(), held ? CallStateLocalHeld : CallStateConnected);
        EXPECT_EQ(rtp->IsSending(), !held);
    });
    EXPECT_EQ(phone.Wait(60), 0) << phone.Output() << phone.Messages();
    EXPECT_EQ(log.Events(), (Strings {"Calling", "Established", "LocalHold", "Established", "Ended 9"}));
    // The listener hears of the end first; the RTP session closes right after.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !rtp->IsSending() && rtp->GetRTPSocket() == -1; }))
        << "the RTP session closed with the call";
}

// A PBX that answers with 183 and its SDP before the 200: the call takes the early answer, so its audio
// is set up from it whether the 200 repeats the SDP or carries none.
TEST_F(CallPeer, OutgoingCallWithEarlyMediaTakesTheAnswerOfThe183)
{
    const std::string sdp = media({"Content-Type: application/sdp", "Content-Length: [len]", "", "v=0",
        "o=bob 1 1 IN IP4 127.0.0.1", "s=-", "c=IN IP4 127.0.0.1", "t=0 0", "m=audio 6002 RTP/AVP 0",
        "a=rtpmap:0 PCMU/8000", "a=ptime:30"});
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"the 200 repeats the SDP", sdp},
        {"the 200 carries no SDP", media({"Content-Length: 0", ""})},
    };
    for (const auto& [name, final] : cases) {
        SCOPED_TRACE(name);
        EventLog& caseLog = caseLogs.emplace_back();
        THolder<ILine> line = RegisteredLine("alice", &caseLog);
        SippPeer phone(ScenarioFile("uas_early_media.xml"), 1, {{"final", final}});
        ASSERT_TRUE(phone.Ok());
        THolder<ICall> call = CallPhone(line, phone);
        ASSERT_TRUE(call);
        ASSERT_TRUE(caseLog.WaitFor("Established"));
        ExpectSendingAsAnswered(call); // the 183's answer when the 200 has none
        EXPECT_TRUE(call->Hangup(0));
        ASSERT_TRUE(caseLog.WaitFor("Ended 9"));
        EXPECT_EQ(phone.Wait(60), 0) << phone.Output() << phone.Messages();
        EXPECT_EQ(caseLog.Events(), (Strings {"Calling", "Established", "Ended 9"}));
    }
}

// The channel holds a call and transfers it; the phone reports the outcome in its final "refer" NOTIFY. A
// 200 ends the call as transferred (our BYE); a failure is reported and the held call resumed.
TEST_F(CallPeer, TransferOutcomeComesFromTheFinalReferNotify)
{
    struct Case {
        const char* code;
        const char* reason;
        Strings events;
        bool resumed;
    };
    const std::vector<Case> cases = {
        {"200", "OK", {"Calling", "Established", "LocalHold", "Ended 10"}, false},
        {"503", "Service Unavailable",
         {"Calling", "Established", "LocalHold", "Failed 3 503", "Established", "Ended 9"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EventLog& caseLog = caseLogs.emplace_back();
        THolder<ILine> line = RegisteredLine("alice", &caseLog);
        SippPeer phone(ScenarioFile("uas_transfer_outcome.xml"), 1, {{"code", c.code}, {"reason", c.reason}});
        ASSERT_TRUE(phone.Ok());
        THolder<ICall> call = CallPhone(line, phone);
        ASSERT_TRUE(call);
        ASSERT_TRUE(caseLog.WaitFor("Established"));
        EXPECT_TRUE(call->Hold());
        ASSERT_TRUE(caseLog.WaitFor("LocalHold"));
        EXPECT_TRUE(call->Transfer("sip:carol@127.0.0.1"));
        if (c.resumed) {
            ASSERT_TRUE(caseLog.WaitFor("Established", 2));
            EXPECT_EQ(call->GetState(), CallStateConnected);
            EXPECT_TRUE(call->Hangup(0));
        }
        ASSERT_TRUE(caseLog.WaitFor(c.events.back())) << phone.Messages();
        EXPECT_EQ(phone.Wait(60), 0) << phone.Output() << phone.Messages();
        EXPECT_EQ(caseLog.Events(), c.events);
    }
}

TEST_F(CallPeer, OutgoingCallCancelledAfterRingingEndsByOurCancel)
{
    THolder<ILine> line = RegisteredLine("alice");
    SippPeer phone(ScenarioFile("uas_ring_cancel.xml"), 1);
    ASSERT_TRUE(phone.Ok());
    THolder<ICall> call = CallPhone(line, phone);
    ASSERT_TRUE(call);
    ASSERT_TRUE(log.WaitFor("Calling"));
    EXPECT_EQ(call->GetState(), CallStateOutgoing);
    call->Hangup(0);
    ASSERT_TRUE(log.WaitFor("Ended 9"));
    EXPECT_EQ(phone.Wait(60), 0) << phone.Output() << phone.Messages();
    EXPECT_EQ(log.Events(), (Strings {"Calling", "Ended 9"}));
}

TEST_F(CallPeer, AnswerWithoutUsableCodecConnectsWithoutAudioAndCanBeHungUp)
{
    THolder<ILine> line = RegisteredLine("alice");
    SippPeer phone(ScenarioFile("uas_answer_then_bye.xml"), 1,
        {{"media", media({"m=audio 6002 RTP/AVP 98", "a=rtpmap:98 opus/48000/2"})}});
    ASSERT_TRUE(phone.Ok());
    THolder<ICall> call = CallPhone(line, phone);
    ASSERT_TRUE(call);
    ASSERT_TRUE(log.WaitFor("Established"));
    // The call keeps what it had: no send codec, so nothing is sent.
    auto* rtp = dynamic_cast<RTPCallImpl*>(call.Get());
    ASSERT_NE(rtp, nullptr);
    EXPECT_FALSE(rtp->GetSendCodec());
    call->Hangup(0);
    ASSERT_TRUE(log.WaitFor("Ended 9"));
    EXPECT_EQ(phone.Wait(60), 0) << phone.Output() << phone.Messages();
    EXPECT_EQ(log.Events(), (Strings {"Calling", "Established", "Ended 9"}));
}

TEST_F(CallPeer, StaleTryingWatcherCancelsACallThatHadOnlyTrying)
{
    THolder<ILine> line = RegisteredLine("alice");
    SippPeer phone(ScenarioFile("uas_trying_cancel.xml"), 1);
    ASSERT_TRUE(phone.Ok());
    THolder<ICall> call = CallPhone(line, phone);
    ASSERT_TRUE(call);
    THolder<ISIPCall> sipCall(dynamic_cast<ISIPCall*>(call.Get()));
    ASSERT_TRUE(sipCall);
    // The INVITE was posted first, so its dialog set exists when this runs.
    const std::uint32_t dialogSet = calltest::OnDialogThread([&] { return sipCall->Session().dialogSetId; });
    ASSERT_NE(dialogSet, 0u);
    ASSERT_TRUE(phone.Wait(0) == -1) << "sipp waits for the CANCEL";
    // The INVITE armed one for 32 s; this one for the same dialog set fires at once.
    StaleTryingWatcher::Arm(dialogSet, 0);
    ASSERT_TRUE(log.WaitFor("Ended 9"));
    EXPECT_EQ(phone.Wait(60), 0) << phone.Output() << phone.Messages();
    EXPECT_EQ(log.Events(), (Strings {"Ended 9"}));
}

// Calls still up when the engine stops end as ended by us, each with its OnEnded, so that the channel
// core does not keep them for live; the peers see their end: a BYE, a CANCEL, the user agent's 410.
TEST_F(CallPeer, EngineStopEndsEveryLiveCall)
{
    THolder<ILine> line = RegisteredLine("alice");
    SippPeer answering(ScenarioFile("uas_answer_then_bye.xml"), 1,
        {{"media", media({"m=audio 6004 RTP/AVP 0", "a=rtpmap:0 PCMU/8000"})}});
    SippPeer ringing(ScenarioFile("uas_ring_cancel.xml"), 1);
    ASSERT_TRUE(answering.Ok() && ringing.Ok());
    THolder<ICall> connected = CallPhone(line, answering);
    ASSERT_TRUE(connected);
    ASSERT_TRUE(log.WaitFor("Established"));
    THolder<ICall> outgoing = CallPhone(line, ringing);
    ASSERT_TRUE(outgoing);
    ASSERT_TRUE(log.WaitFor("Calling", 2));
    SippPeer caller(ScenarioFile("uac_refused.xml"), 1, {{"callee", "alice"}, {"code", "410"}}, Remote());
    ASSERT_TRUE(caller.Ok());
    ASSERT_TRUE(log.WaitFor("Ringing"));
    THolder<ICall> incoming = log.LastCall();
    ASSERT_TRUE(incoming);

    StopSIPEngine();
    EXPECT_EQ(log.Events(), (Strings {"Calling", "Established", "Calling", "NewCall alice", "Ringing", "Ended 9",
                                "Ended 9", "Ended 9"}));
    for (const THolder<ICall>& call : {connected, outgoing, incoming}) {
        EXPECT_EQ(call->GetState(), CallStateEnded);
        auto* rtp = dynamic_cast<RTPCallImpl*>(call.Get());
        ASSERT_NE(rtp, nullptr);
        EXPECT_EQ(rtp->GetRTPSocket(), -1) << "the RTP session closed with the call";
    }
    EXPECT_EQ(answering.Wait(60), 0) << answering.Output() << answering.Messages();
    EXPECT_EQ(ringing.Wait(60), 0) << ringing.Output() << ringing.Messages();
    EXPECT_EQ(caller.Wait(60), 0) << caller.Output() << caller.Messages();
}

// The channel core uses a call from its own threads while the dialog thread drives it: readers of the
// state and parties, the sound settings and posted requests must not race the SIP and media work.
using CallThreads = CallPeer;

TEST_F(CallThreads, ChannelThreadsUseTheCallWhileItIsHeldResumedAndHungUp)
{
    THolder<ILine> line = RegisteredLine("alice");
    SippPeer phone(ScenarioFile("uas_answer_hold_bye.xml"), 1);
    ASSERT_TRUE(phone.Ok());
    THolder<ICall> call = CallPhone(line, phone);
    ASSERT_TRUE(call);
    std::atomic<bool> stop {false};
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t) {
        users.emplace_back([&, t] {
            int rounds = 0;
            while (!stop.load() || rounds < 100) {
                CallInfo info;
                call->GetCallInfo(&info);
                THolder<ICallListener> current;
                call->GetListener(&current);
                THolder<ILine> owner;
                call->GetLine(&owner);
                call->SetCaptureVolume(t);
                call->SetPlayerMuted(rounds % 2);
                (void)call->IsCaptureMuted();
                (void)call->GetPlayerVolume();
                (void)call->GetState();
                (void)call->IsHangingUp();
                call->SetInbandDTMFDetection(rounds % 3);
                if (rounds % 50 == 0)
                    call->SendDTMF(rounds % 10, 100, 4);
                ++rounds;
            }
        });
    }
    ASSERT_TRUE(log.WaitFor("Established"));
    HoldResumeAndHangUp(call);
    stop = true;
    for (auto& user : users)
        user.join();
    EXPECT_EQ(phone.Wait(60), 0) << phone.Output() << phone.Messages();
    EXPECT_EQ(log.Events(), (Strings {"Calling", "Established", "LocalHold", "Established", "Ended 9"}));
}

} // namespace

// No transfer is taken from the network: a phone's REFER inside the call is declined and nothing else
// changes; an inactive offer then holds the call with nothing sent, and the answer says "inactive".
TEST_F(CallPeer, ReferInsideTheCallIsDeclinedAndAnInactiveOfferStopsSending)
{
    THolder<ILine> line = RegisteredLine("alice");
    SippPeer phone(ScenarioFile("uas_answer_refer_inactive_bye.xml"), 1);
    ASSERT_TRUE(phone.Ok());
    THolder<ICall> call = CallPhone(line, phone);
    ASSERT_TRUE(call);
    ASSERT_TRUE(log.WaitFor("Established"));
    auto* rtp = dynamic_cast<RTPCallImpl*>(call.Get());
    ASSERT_NE(rtp, nullptr);
    ASSERT_TRUE(log.WaitFor("Held"));
    EXPECT_EQ(call->GetState(), CallStateRemoteHeld);
    EXPECT_FALSE(rtp->IsSending()) << "an inactive medium sends nothing";
    ASSERT_TRUE(log.WaitFor("Ended 8"));
    EXPECT_EQ(phone.Wait(60), 0) << phone.Output() << phone.Messages();
    // The REFER left the call as it was: established until the phone held it.
    EXPECT_EQ(log.Events(), (Strings {"Calling", "Established", "Held", "Ended 8"}));
}

// Requests from a stranger outside any dialog: a REFER is refused (405, by the stack, before anything
// could send a NOTIFY to the Contact it names), and a method nobody here knows gets 501.
TEST_F(CallPeer, StrangersReferIsDeclinedAndAnUnknownMethodIsNotImplemented)
{
    struct Case {
        const char* method;
        const char* code;
    };
    const std::vector<Case> cases = {
        {"REFER", "405"}, {"FROBNICATE", "501"}, {"X-Custom.Method", "501"}, {"m!%*_'~", "501"}, {"publish", "501"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        SippPeer stranger(ScenarioFile("uac_request_refused.xml"), 1, {{"method", c.method}, {"code", c.code}},
                          Remote());
        ASSERT_TRUE(stranger.Ok());
        EXPECT_EQ(stranger.Wait(60), 0) << stranger.Output() << stranger.Messages();
    }
}
