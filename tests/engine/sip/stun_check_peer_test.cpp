// A line behind a public address found by STUN, against real registrars (sipp, kamailio) and the test STUN
// responder: the address becomes the registration's Contact, over TCP too, and whatever the responder does
// the SIP socket keeps working.

#include "CallTestEngine.h"
#include "StunTestLine.h"

#include "engine/sip/Stack.h"

#include "support/KamailioRegistrar.h"
#include "support/LocalPorts.h"
#include "support/SippPeer.h"
#include "support/StunResponder.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using MTObjects::THolder;
using siptest::Describe;
using siptest::EngineRun;
using siptest::PublicAddressEvent;
using siptest::RecordingLineListener;
using siptest::StunCheckedAccount;
using siptest::StunLineListener;
using testsupport::FreeLocalPort;
using testsupport::KamailioRegistrar;
using testsupport::SippPeer;
using testsupport::StunResponder;
using Strings = std::vector<std::string>;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string serverText(const StunResponder& responder) { return "127.0.0.1:" + std::to_string(responder.Port()); }

size_t occurrences(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

TEST(StunCheckPeer, APublicAddressFoundByStunBecomesTheContactOfTheNextRegister)
{
    SippPeer sipp(testsupport::ScenarioFile("registrar_plain.xml"), 2);
    ASSERT_TRUE(sipp.Ok()) << sipp.Output();
    EngineRun engine(FreeLocalPort(1));
    ASSERT_TRUE(engine.Started());
    const int sipPort = CurrentStack()->SipPort();
    const std::string mappedPort = std::to_string(sipPort + StunResponder::kPortOffset);
    StunResponder responder;
    THolder<StunLineListener> listener(new StunLineListener());
    THolder<ILine> line = siptest::LineWith(THolder<ILineListener>(listener.Get()), StunCheckedAccount(serverText(responder), sipp.Port()));
    ASSERT_TRUE(line);

    EXPECT_TRUE(line->Register()) << "posted from the test's thread";
    ASSERT_TRUE(siptest::DialogThreadCaughtUp());
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(line->IsRegistrationRequested());
    EXPECT_EQ(occurrences(sipp.Messages(), "REGISTER sip:"), 0u) << "no REGISTER without a public address";
    EXPECT_EQ(responder.Requests(), 0);

    line->RefreshPublicAddress();
    ASSERT_TRUE(responder.WaitForRequests(1, seconds(10)));
    EXPECT_EQ(responder.RequestLog()[0].sourcePort, sipPort) << "the request left the SIP socket";
    std::vector<PublicAddressEvent> results = listener->WaitForResults(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].found);
    EXPECT_EQ(results[0].ip, "198.51.100.7");
    EXPECT_EQ(results[0].port, sipPort + StunResponder::kPortOffset);
    EXPECT_TRUE(results[0].onDialogThread);
    EXPECT_EQ(Describe(listener->WaitFor(2)), (Strings {"R", "C0"})) << sipp.Messages();
    EXPECT_NE(sipp.Messages().find("<sip:alice@198.51.100.7:" + mappedPort + ";rinstance="), std::string::npos)
        << sipp.Messages();

    // A later success with another address changes only what the next REGISTER carries.
    responder.SetMappedAddress(0xC0000221); // 192.0.2.33
    line->RefreshPublicAddress();
    results = listener->WaitForResults(2);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].ip, "192.0.2.33");
    ASSERT_TRUE(siptest::DialogThreadCaughtUp());
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(occurrences(sipp.Messages(), "REGISTER sip:"), 1u);
    EXPECT_EQ(Describe(listener->Events()), (Strings {"R", "C0"}));

    line->Register();
    EXPECT_EQ(Describe(listener->WaitFor(5)), (Strings {"R", "C0", "F0", "R", "C0"})) << sipp.Messages();
    EXPECT_NE(sipp.Messages().find("<sip:alice@192.0.2.33:" + mappedPort + ";rinstance="), std::string::npos)
        << sipp.Messages();
    line->Unregister();
    EXPECT_EQ(sipp.Wait(60), 0) << sipp.Output() << sipp.Messages();
}

// Whatever the responder answers, only a real answer to the check counts, and SIP goes on over the socket.
TEST(StunCheckPeer, EveryResponderBehaviourLeavesTheSipSocketWorking)
{
    struct Row {
        StunResponder::Mode mode;
        const char* name;
        bool found;
    };
    const std::vector<Row> rows = {
        {StunResponder::Mode::ForeignFirst, "a forged answer from another socket first", true},
        {StunResponder::Mode::XorMappedOnly, "XOR-MAPPED-ADDRESS only", true},
        {StunResponder::Mode::WrongTransaction, "another transaction", false},
        {StunResponder::Mode::ErrorResponse, "an error response", false},
        {StunResponder::Mode::Truncated, "truncated", false},
        {StunResponder::Mode::Ipv6Mapped, "an IPv6 mapped address", false},
        {StunResponder::Mode::Silent, "silent", false},
    };
    KamailioRegistrar registrar({});
    ASSERT_TRUE(registrar.Ok()) << registrar.Log();
    EngineRun engine(FreeLocalPort(1));
    ASSERT_TRUE(engine.Started());
    const int sipPort = CurrentStack()->SipPort();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StunResponder responder(row.mode);
        THolder<StunLineListener> listener(new StunLineListener());
        THolder<ILine> line = siptest::LineWith(THolder<ILineListener>(listener.Get()), StunCheckedAccount(serverText(responder)));
        const auto started = std::chrono::steady_clock::now();
        line->RefreshPublicAddress();
        const std::vector<PublicAddressEvent> results = listener->WaitForResults(1);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].found, row.found);
        EXPECT_GE(results[0].when - started, milliseconds(2900)) << "the answer is read when the check runs";
        if (row.found) {
            EXPECT_EQ(results[0].ip, "198.51.100.7");
            EXPECT_EQ(results[0].port, sipPort + StunResponder::kPortOffset);
        }

        THolder<RecordingLineListener> registering(new RecordingLineListener());
        LineParams plain = StunCheckedAccount("", registrar.Port());
        plain.skipPublicAddressCheck = true;
        THolder<ILine> other = siptest::LineWith(THolder<ILineListener>(registering.Get()), plain);
        other->Register();
        EXPECT_EQ(Describe(registering->WaitFor(2)), (Strings {"R", "C0"})) << registrar.Log();
        other->Unregister();
        EXPECT_EQ(Describe(registering->WaitFor(3)), (Strings {"R", "C0", "F0"}));
    }
}

// The check maps the UDP socket whatever transport the line registers over: a TCP line registers that
// address and port with transport=tcp. The registrar's rport does not move it: over TCP the source port is
// the connection's own, which nothing listens on (the registration's port check reads UDP only).
TEST(StunCheckPeer, OverTcpTheUdpSocketsPublicAddressIsRegistered)
{
    KamailioRegistrar registrar({});
    ASSERT_TRUE(registrar.Ok()) << registrar.Log();
    EngineRun engine(FreeLocalPort(1));
    ASSERT_TRUE(engine.Started());
    const int sipPort = CurrentStack()->SipPort();
    StunResponder responder;
    THolder<StunLineListener> listener(new StunLineListener());
    THolder<ILine> line = siptest::LineWith(THolder<ILineListener>(listener.Get()),
                                   StunCheckedAccount(serverText(responder), registrar.Port(), kSipTransportTcp));
    line->Register();
    line->RefreshPublicAddress();
    const std::vector<PublicAddressEvent> results = listener->WaitForResults(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].found);
    EXPECT_EQ(results[0].port, sipPort + StunResponder::kPortOffset);
    EXPECT_EQ(Describe(listener->WaitFor(2)), (Strings {"R", "C0"})) << registrar.Log();
    std::vector<std::string> registers;
    for (const std::string& request : registrar.Requests())
        if (request.rfind("REGISTER", 0) == 0 && request.find("expires=0") == std::string::npos)
            registers.push_back(request);
    ASSERT_FALSE(registers.empty()) << registrar.Log();
    const std::string stunContact =
        "<sip:alice@198.51.100.7:" + std::to_string(sipPort + StunResponder::kPortOffset) + ";";
    for (const std::string& request : registers) {
        EXPECT_NE(request.find(stunContact), std::string::npos) << request;
        EXPECT_NE(request.find("transport=tcp>"), std::string::npos) << request;
        EXPECT_NE(request.find("via=SIP/2.0/TCP"), std::string::npos) << request;
    }
    line->Unregister();
    EXPECT_EQ(Describe(listener->WaitFor(3)), (Strings {"R", "C0", "F0"}));
}

// Without a listener to ask, the next check follows 30 seconds after a result; the first success registers
// the line all the same.
TEST(StunCheckPeer, WithoutAListenerTheNextCheckFollowsThirtySecondsLater)
{
    KamailioRegistrar registrar({});
    ASSERT_TRUE(registrar.Ok()) << registrar.Log();
    EngineRun engine(FreeLocalPort(1));
    ASSERT_TRUE(engine.Started());
    StunResponder responder;
    THolder<ILine> line = siptest::LineWith({}, StunCheckedAccount(serverText(responder), registrar.Port()));
    ASSERT_TRUE(line);
    line->Register();
    line->RefreshPublicAddress();
    ASSERT_TRUE(testsupport::waitUntil([&] {
        for (const std::string& request : registrar.Requests())
            if (request.find("@198.51.100.7:") != std::string::npos)
                return true;
        return false;
    }, seconds(20), milliseconds(100))) << registrar.Log();
    ASSERT_TRUE(responder.WaitForRequests(3, seconds(75)));
    const std::vector<StunResponder::Request> requests = responder.RequestLog();
    // Each check is due 30 s after the one before it has run, and its request leaves 3 s before that: the
    // requests too are 30 s apart. The times are the responder's, stamped when its thread takes each request:
    // a few milliseconds either way.
    EXPECT_GE(requests[1].when - requests[0].when, milliseconds(29900));
    EXPECT_LT(requests[1].when - requests[0].when, seconds(31));
    EXPECT_GE(requests[2].when - requests[1].when, milliseconds(29900));
    EXPECT_LT(requests[2].when - requests[1].when, seconds(31));
    line->Unregister();
    ASSERT_TRUE(siptest::DialogThreadCaughtUp());
}

// A PBX that answers STUN on its own SIP address and port (the responder in front of sipp: the registrar, and
// callers that ring the line): with the line checking its public address there every second, no SIP is lost.
// The line registers, refreshes its binding of 20 s, and each of three INVITEs, at 0, 30 and 60 s, reaches it,
// with checks running between them.
TEST(StunCheckPeer, APbxAnsweringStunOnItsSipPortLosesNoSipWhileChecksRun)
{
    SippPeer registrar(testsupport::ScenarioFile("registrar_refreshed_binding.xml"), 1,
        {{"seconds", "20"}, {"milliseconds", "30000"}});
    ASSERT_TRUE(registrar.Ok()) << registrar.Output();
    EngineRun engine(FreeLocalPort(1));
    ASSERT_TRUE(engine.Started());
    StunResponder pbx;
    ASSERT_TRUE(pbx.Bound());
    pbx.RelaySip(CurrentStack()->SipPort(), registrar.Port());
    const std::string pbxAddress = serverText(pbx);

    calltest::EventLog calls;
    THolder<calltest::RecordingCallListener> callListener(new calltest::RecordingCallListener(calls));
    callListener->onRinging = [](THolder<ICall> call) { call->Hangup(486); };
    THolder<StunLineListener> listener(new StunLineListener(1));
    THolder<ILine> line;
    GetBizCallFactory()->CreateLine(&line, THolder<ILineListener>(listener.Get()), THolder<ICallListener>(callListener.Get()));
    ASSERT_TRUE(line);
    line->SetParams(StunCheckedAccount(pbxAddress, pbx.Port()));
    line->Register();
    line->RefreshPublicAddress();
    EXPECT_EQ(Describe(listener->WaitFor(2)), (Strings {"R", "C0"})) << registrar.Messages();

    const auto started = std::chrono::steady_clock::now();
    size_t checksBefore = listener->Results().size();
    for (int call = 1; call <= 3; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        std::this_thread::sleep_until(started + seconds(30 * (call - 1)));
        SippPeer caller(testsupport::ScenarioFile("uac_refused.xml"), 1, {{"callee", "alice"}, {"code", "486"}},
            pbxAddress);
        ASSERT_TRUE(caller.Ok()) << caller.Output();
        EXPECT_EQ(caller.Wait(30), 0) << caller.Output() << caller.Messages();
        EXPECT_TRUE(calls.WaitFor("Ringing", call, 5));
        // The checks go on after each call.
        const size_t checks = listener->WaitForResults(checksBefore + 1).size();
        EXPECT_GT(checks, checksBefore) << "no check since the call before";
        checksBefore = checks;
    }
    // Checks ran all along, each answered.
    const std::vector<PublicAddressEvent> results = listener->Results();
    EXPECT_GE(results.size(), 40u);
    for (const PublicAddressEvent& result : results)
        EXPECT_TRUE(result.found);
    EXPECT_TRUE(line->IsRegistered());
    EXPECT_GE(occurrences(registrar.Messages(), "REGISTER sip:"), 4u) << "refreshed while the checks ran";
    line->Unregister();
    EXPECT_EQ(registrar.Wait(30), 0) << registrar.Output() << registrar.Messages();
}

} // namespace
