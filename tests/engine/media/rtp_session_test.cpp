// Opening and closing a session's sockets, the first offer's codecs, the local address and the
// hand-over of sound objects.

#include "MediaTestObjects.h"
#include "RtpTestPackets.h"
#include "support/StunResponder.h"
#include "UdpPeer.h"
#include "engine/media/MediaRegistry.h"
#include "engine/media/RtpPortPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace mediatest;
using testsupport::StunResponder;

bool PortIsTaken(int port)
{
    // Reports the port as taken when a fresh UDP socket cannot bind it on any local address. The
    // probe socket is closed again at once, so the check holds the port only for the length of the
    // call.
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool taken = bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0;
    close(s);
    return taken;
}

// The local ports the session asked the STUN server from, in order. A server slower to answer than the
// client's first repeat sees a port twice: the repeats are the client's, the attempts are the ports.
std::vector<int> AskingPorts(const StunResponder& responder)
{
    std::vector<int> ports;
    // Ports are kept in first-seen order, so the result lists them in the order Init tried them.
    for (const StunResponder::Request& request : responder.RequestLog())
        if (std::find(ports.begin(), ports.end(), request.sourcePort) == ports.end())
            ports.push_back(request.sourcePort);
    return ports;
}

// Flattens each offered format into "name/payload/rate", so a whole offer compares as one ordered
// vector; for example, PCMU with payload 0 at 8000 Hz becomes "PCMU/0/8000".
std::vector<std::string> Describe(const std::vector<SL::ParamListHolder>& formats)
{
    std::vector<std::string> out;
    for (const auto& f : formats)
        out.push_back(std::string(f.GetString("c_name")) + "/" + std::to_string(f.GetInt32("c_payload_id")) + "/" +
                      std::to_string(f.GetInt32("c_srate")));
    return out;
}

class RtpSession : public ::testing::Test {
protected:
    // Every test starts from the test port range, so the port checks below can compare against
    // TestPortBase().
    void SetUp() override { UseTestPortRange(); }
};

TEST_F(RtpSession, InitBindsAnEvenPairFromThePoolAndCloseGivesItBack)
{
    // Registry counts are read before the call so the checks below compare deltas rather than
    // absolute counts.
    const int rtpBefore = GlobalMediaRegistry().RegisteredCount(false);
    const int rtcpBefore = GlobalMediaRegistry().RegisteredCount(true);
    THolder<TestRtpCall> call(new TestRtpCall());
    // Before Init the session has no socket, which shows as -1.
    EXPECT_EQ(call->GetRTPSocket(), -1);
    ASSERT_TRUE(call->Init("127.0.0.1"));
    const int port = call->LocalRtpPort();
    // RTP takes an even port and RTCP the odd port right above it, both inside the test range.
    EXPECT_EQ(port % 2, 0);
    EXPECT_GE(port, TestPortBase());
    EXPECT_LT(port, TestPortBase() + 40);
    EXPECT_EQ(call->LocalRtcpPort(), port + 1);
    EXPECT_EQ(call->LocalAddress(), "127.0.0.1");
    EXPECT_GE(call->GetRTPSocket(), 0);
    EXPECT_GE(call->GetRTCPSocket(), 0);
    // Binding from outside fails, so the session really holds both OS ports rather than only
    // reserving them in the pool.
    EXPECT_TRUE(PortIsTaken(port));
    EXPECT_TRUE(PortIsTaken(port + 1));
    // One Init adds exactly one registration of each kind (false, then true) to the global
    // registry.
    EXPECT_EQ(GlobalMediaRegistry().RegisteredCount(false), rtpBefore + 1);
    EXPECT_EQ(GlobalMediaRegistry().RegisteredCount(true), rtcpBefore + 1);

    // A second Init keeps the ports.
    ASSERT_TRUE(call->Init("127.0.0.1"));
    EXPECT_EQ(call->LocalRtpPort(), port);

    // Close releases both OS ports and takes both registrations back; the extra Close at the end
    // must be accepted on an already closed session.
    call->Close();
    EXPECT_EQ(call->GetRTPSocket(), -1);
    EXPECT_EQ(call->GetRTCPSocket(), -1);
    EXPECT_FALSE(PortIsTaken(port));
    EXPECT_EQ(GlobalMediaRegistry().RegisteredCount(false), rtpBefore);
    EXPECT_EQ(GlobalMediaRegistry().RegisteredCount(true), rtcpBefore);
    call->Close();
}

TEST_F(RtpSession, APortTakenBySomeoneElseIsSkipped)
{
    // Which pair comes next depends on the pool's cursor: find it, take it, and watch Init move on.
    THolder<TestRtpCall> probe(new TestRtpCall());
    ASSERT_TRUE(probe->Init("127.0.0.1"));
    const int probed = probe->LocalRtpPort();
    probe->Close();
    // The next pair is taken to be two above the probed one, wrapping to the base at the end of
    // the range. For example, with base 30000 and probed 30038, the next pair is 30000.
    int next = probed + 2;
    if (next >= TestPortBase() + 40)
        next = TestPortBase();
    const int blocker = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Only the odd RTCP half of the next pair is blocked, so Init must give up a pair when either
    // port fails to bind, and move on.
    local.sin_port = htons(static_cast<std::uint16_t>(next + 1));
    ASSERT_EQ(bind(blocker, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    THolder<TestRtpCall> call(new TestRtpCall());
    ASSERT_TRUE(call->Init("127.0.0.1"));
    EXPECT_NE(call->LocalRtpPort(), next);
    call->Close();
    // The blocker is closed only after the session, so the pair stays taken for the whole Init.
    close(blocker);
}

TEST_F(RtpSession, InitFailsWhenThePoolIsExhaustedAndWorksAgainLater)
{
    const int first = TestPortBase();
    // Narrows the pool to first..first+3, which holds just two even/odd pairs, so a third session
    // finds none free.
    GetBizCallFactory()->SetGlobals(THolder<IGlobals>(new TestGlobals(first, first + 3)));
    THolder<TestRtpCall> a(new TestRtpCall());
    THolder<TestRtpCall> b(new TestRtpCall());
    THolder<TestRtpCall> c(new TestRtpCall());
    ASSERT_TRUE(a->Init("127.0.0.1"));
    ASSERT_TRUE(b->Init("127.0.0.1"));
    EXPECT_FALSE(c->Init("127.0.0.1"));
    EXPECT_EQ(c->GetRTPSocket(), -1);
    EXPECT_FALSE(c->Init("127.0.0.1")) << "a failed Init is not remembered as done";
    a->Close();
    // Closing a returns its pair to the pool, so a new Init on c can take it.
    ASSERT_TRUE(c->Init("127.0.0.1"));
    EXPECT_GE(c->GetRTPSocket(), 0);
    b->Close();
    c->Close();
}

TEST_F(RtpSession, WithoutARouteOrASTUNServerInitFails)
{
    THolder<TestRtpCall> call(new TestRtpCall());
    // An address that does not parse fails Init and leaves no socket behind.
    EXPECT_FALSE(call->Init("not an address"));
    EXPECT_EQ(call->GetRTPSocket(), -1);
    // Open on the wildcard address fails too, and the session never becomes media-ready.
    EXPECT_FALSE(call->Open("0.0.0.0"));
    EXPECT_FALSE(call->IsMediaReady());
}

TEST_F(RtpSession, TheLocalAddressFollowsTheRouteUnlessTheLineUsesSTUN)
{
    // With these line params, UpdateLocalAddress accepts a literal IPv4 address.
    MediaLineParams params;
    THolder<TestRtpCall> call(new TestRtpCall(params));
    EXPECT_TRUE(call->UpdateLocalAddress("127.0.0.1"));
    EXPECT_EQ(call->LocalAddress(), "127.0.0.1");
    // An out-of-range octet or a host name is refused, and the previous address is kept.
    EXPECT_FALSE(call->UpdateLocalAddress("300.1.2.3"));
    EXPECT_FALSE(call->UpdateLocalAddress("example.com"));
    EXPECT_EQ(call->LocalAddress(), "127.0.0.1");
    // Once the public-address check is on, a route-derived address is refused and the old one
    // stays.
    params.skipPublicAddressCheck = false;
    call->SetLineParams(params);
    EXPECT_FALSE(call->UpdateLocalAddress("127.0.0.2"));
    EXPECT_EQ(call->LocalAddress(), "127.0.0.1");
}

TEST_F(RtpSession, ThroughSTUNTheMappedPortsAndAddressAreAnnounced)
{
    StunResponder responder;
    MediaLineParams params;
    params.skipPublicAddressCheck = false;
    // Points the line at the local responder, whose answers the checks below read as a fixed
    // address and each source port shifted by kPortOffset.
    params.stunServer = "127.0.0.1:" + std::to_string(responder.Port());
    THolder<TestRtpCall> call(new TestRtpCall(params));
    ASSERT_TRUE(call->Init("127.0.0.1"));
    const int announced = call->LocalRtpPort();
    // The announced port is the mapped one, and subtracting the offset gives the port really
    // bound. For example, an offset of 1000 and an announced port of 31002 give a bound port of
    // 30002.
    const int bound = announced - StunResponder::kPortOffset;
    EXPECT_EQ(bound % 2, 0);
    EXPECT_GE(bound, TestPortBase());
    EXPECT_EQ(call->LocalRtcpPort(), bound + 1 + StunResponder::kPortOffset);
    EXPECT_EQ(call->LocalAddress(), "198.51.100.7");
    EXPECT_TRUE(PortIsTaken(bound));
    EXPECT_TRUE(PortIsTaken(bound + 1));
    // One query origin per port, RTP first and then RTCP, each from the bound socket itself.
    EXPECT_EQ(AskingPorts(responder), (std::vector<int>{bound, bound + 1}));

    // The sockets are non-blocking and receive like direct ones.
    call->CodecMap().Set(0, MakeCodec("PCMU", 0));
    THolder<RecordingPlayer> player(new RecordingPlayer());
    call->SetSoundPlayer(player);
    UdpPeer peer;
    // The packet goes to the bound port, because that is where the socket listens; the announced
    // number only appears in what the session reports.
    ExpectFrom(*call, peer.Port(), {0});
    ASSERT_TRUE(peer.SendTo(bound, PcmuPacket(1, 160, 1)));
    // Two readiness calls for one packet: the second finds nothing and must return without
    // blocking, and exactly one write reaches the player.
    call->OnReadable(false);
    call->OnReadable(false);
    EXPECT_EQ(player->Writes().size(), 1u);

    // A second Init keeps the mapped address.
    ASSERT_TRUE(call->Init("127.0.0.1"));
    EXPECT_EQ(call->LocalAddress(), "198.51.100.7");
    call->Close();
    EXPECT_FALSE(PortIsTaken(bound));
}

TEST_F(RtpSession, ASilentSTUNServerFailsTheSession)
{
    StunResponder responder(StunResponder::Mode::ErrorResponse);
    MediaLineParams params;
    params.skipPublicAddressCheck = false;
    params.stunServer = "127.0.0.1:" + std::to_string(responder.Port());
    THolder<TestRtpCall> call(new TestRtpCall(params));
    // Since the responder only answers with errors, every pair fails and Init returns false with
    // no socket left open.
    EXPECT_FALSE(call->Init("127.0.0.1"));
    // The RTCP port is not asked for once the RTP port has failed: one port of each of five pairs.
    const std::vector<int> asked = AskingPorts(responder);
    EXPECT_EQ(asked.size(), 5u) << "one attempt per port pair, five pairs";
    for (int port : asked) {
        EXPECT_EQ(port % 2, 0) << port;
        EXPECT_GE(port, TestPortBase());
        EXPECT_LT(port, TestPortBase() + 40);
    }
    EXPECT_EQ(call->GetRTPSocket(), -1);
}

TEST_F(RtpSession, OpenOffersTheLineCodecsInItsOrder)
{
    struct Case {
        std::vector<std::string> codecs;
        std::vector<std::string> offered;
    };
    // An empty list gives the default PCMU, PCMA, GSM; names match case-insensitively and keep the
    // line's order; unknown names and G729 are left out of the offer.
    const std::vector<Case> cases = {
        {{}, {"PCMU/0/8000", "PCMA/8/8000", "GSM/3/8000"}},
        {{"gsm", "pcmu"}, {"GSM/3/8000", "PCMU/0/8000"}},
        {{"G729", "PCMA", "nothing"}, {"PCMA/8/8000"}},
    };
    for (const Case& c : cases) {
        // Each case is labelled by its expected offer size, which differs per case (3, 2, 1).
        SCOPED_TRACE(c.offered.size());
        MediaLineParams params;
        params.codecs = c.codecs;
        params.ptime = 30;
        THolder<TestRtpCall> call(new TestRtpCall(params));
        ASSERT_TRUE(call->Open("127.0.0.1"));
        EXPECT_TRUE(call->IsMediaReady());
        EXPECT_EQ(Describe(call->OfferedFormats()), c.offered);
        EXPECT_EQ(call->OfferedPacketTime(), 30);
        // The codec map holds one codec per offered format, found by its payload id, with the same
        // name and an empty fmtp.
        EXPECT_EQ(call->CodecMap().Count(), static_cast<int>(c.offered.size()));
        for (const auto& format : call->OfferedFormats()) {
            THolder<IMSRTPCodec> codec = call->CodecMap().Find(format.GetInt32("c_payload_id"));
            ASSERT_FALSE(codec.IsNullOrInvalid());
            EXPECT_STREQ(codec->GetName(), format.GetString("c_name"));
            EXPECT_STREQ(format.GetString("c_fmtp"), "");
        }
        // Once ready, a later Open changes nothing.
        params.codecs = {"PCMU"};
        params.ptime = 60;
        call->SetLineParams(params);
        ASSERT_TRUE(call->Open("127.0.0.1"));
        EXPECT_EQ(Describe(call->OfferedFormats()), c.offered);
        EXPECT_EQ(call->OfferedPacketTime(), 30);
        call->Close();
    }
}

TEST_F(RtpSession, TelephoneEventsAreOfferedOnlyWithTheRfc2833Mode)
{
    // dtmfModes is tested as a bit set. The values 7 and 4 include the 4 bit and yield a
    // telephone-event format, while 3 and 0 do not and yield payload id -1.
    for (int modes : {4, 7, 3, 0}) {
        SCOPED_TRACE(modes);
        MediaLineParams params;
        params.dtmfModes = modes;
        params.telephoneEventPayload = 96;
        THolder<TestRtpCall> call(new TestRtpCall(params));
        const SL::ParamListHolder format = call->GetTelephoneEventFormat();
        if (modes & 4) {
            EXPECT_STREQ(format.GetString("c_name"), "telephone-event");
            EXPECT_EQ(format.GetInt32("c_payload_id"), 96);
            EXPECT_EQ(format.GetInt32("c_srate"), 8000);
            EXPECT_STREQ(format.GetString("c_fmtp"), "0-15");
        } else {
            EXPECT_EQ(format.GetInt32("c_payload_id"), -1);
        }
        // With ptime left unset, the offered packet time is 20.
        EXPECT_EQ(call->OfferedPacketTime(), 20);
    }
}

TEST_F(RtpSession, SoundObjectsAreHandedOverAroundSendingAndReceiving)
{
    THolder<TestRtpCall> call(new TestRtpCall());
    ASSERT_TRUE(call->Init("127.0.0.1"));
    THolder<ToneCapture> first(new ToneCapture());
    THolder<ToneCapture> second(new ToneCapture());
    call->SetSoundCapture(first);
    EXPECT_EQ(first->Starts(), 0) << "not sending: nothing starts";
    // Starting twice starts the capture only once.
    call->StartSending();
    call->StartSending();
    EXPECT_EQ(first->Starts(), 1);
    EXPECT_TRUE(call->IsSending());
    // Replacing the capture while sending stops the old capture and starts the new one, and the
    // session keeps sending.
    call->SetSoundCapture(second);
    EXPECT_EQ(first->Stops(), 1);
    EXPECT_EQ(second->Starts(), 1);
    EXPECT_TRUE(call->IsSending());
    // Gain and offset are read from the installed ToneCapture, and they fall back to 1.0 and 0.0
    // once an empty holder is set.
    EXPECT_DOUBLE_EQ(call->GetCaptureGain(), 0.5);
    EXPECT_DOUBLE_EQ(call->GetCaptureOffset(), 3.0);
    // Stopping twice stops the capture only once.
    call->StopSending();
    call->StopSending();
    EXPECT_EQ(second->Stops(), 1);
    call->SetSoundCapture(THolder<ISoundCapture>());
    EXPECT_DOUBLE_EQ(call->GetCaptureGain(), 1.0);
    EXPECT_DOUBLE_EQ(call->GetCaptureOffset(), 0.0);

    THolder<RecordingPlayer> playerA(new RecordingPlayer());
    THolder<RecordingPlayer> playerB(new RecordingPlayer());
    call->SetSoundPlayer(playerA);
    EXPECT_FALSE(call->IsReceivePaused());
    call->SetSoundPlayer(playerB);
    EXPECT_EQ(playerA->Stops(), 1) << "the old player stops while receiving pauses";
    EXPECT_FALSE(call->IsReceivePaused());
    // The pause set here must survive the next player swap.
    call->PauseReceiving();
    THolder<RecordingPlayer> playerC(new RecordingPlayer());
    call->SetSoundPlayer(playerC);
    EXPECT_TRUE(call->IsReceivePaused()) << "a paused session stays paused";
    EXPECT_EQ(call->GetSoundPlayer().Get(), playerC.Get());
    call->Close();
    // Close stops sending but leaves the pause state as it was.
    EXPECT_FALSE(call->IsSending());
    EXPECT_TRUE(call->IsReceivePaused());
}

TEST_F(RtpSession, ElapsedTimeRunsFromTheCallsCreation)
{
    THolder<TestRtpCall> call(new TestRtpCall());
    // Elapsed time counts from construction, so after a 20 ms sleep it has grown by at least 20.
    const std::int64_t first = call->ElapsedMs();
    EXPECT_GE(first, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(call->ElapsedMs(), first + 20);
}

} // namespace
