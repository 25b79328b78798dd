#include "CallTestEngine.h"

#include "support/LocalPorts.h"
#include "support/SippPeer.h"

#include <gtest/gtest.h>
#include <chrono>
#include <fstream>
#include <sstream>

namespace {

using calltest::CallEngineRun;
using calltest::EventLog;
using calltest::RecordingCallListener;
using MTObjects::THolder;
using testsupport::FreeLocalPort;
using testsupport::ScenarioFile;
using testsupport::SippPeer;

// Established TCP connections on this machine towards 127.0.0.1:`port` (the peer's own sockets on that
// port are its local ends, so only the connecting side is counted).
int establishedConnectionsTo(int port)
{
    int count = 0;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const auto colon = remote.find(':');
        if (colon != std::string::npos && state == "01"
            && std::stoi(remote.substr(colon + 1), nullptr, 16) == port && remote.substr(0, colon) == "0100007F")
            ++count;
    }
    return count;
}

struct UnreadableAnswer {
    const char* name;
    std::string message;
};

class RegistrarConnectionPeer : public ::testing::TestWithParam<UnreadableAnswer> {};

// The registrar answers a refresh with something that cannot be read and then stays silent on that
// connection: the refresh goes unanswered, the line registers again over a new connection, and a call
// over that connection is answered.
TEST_P(RegistrarConnectionPeer, UnreadableAnswerToARefreshIsFollowedByANewConnectionThatTakesACall)
{
    const int port = FreeLocalPort();
    CallEngineRun engine(port);
    ASSERT_TRUE(engine.Started());
    SippPeer registrar(ScenarioFile("registrar_tcp_unreadable_answer.xml"), 2,
        {{"expires", "4"}, {"bad", GetParam().message}, {"hold", "50000"}}, "", "127.0.0.1",
        SippPeer::Transport::Tcp);
    ASSERT_TRUE(registrar.Ok()) << registrar.Output();

    EventLog log;
    THolder<RecordingCallListener> calls(new RecordingCallListener(log));
    calls->onRinging = [](THolder<ICall> call) { call->Answer(); };
    THolder<ILine> line = calltest::MakeLine(log, "alice", calls);
    ASSERT_FALSE(line.IsNullOrInvalid());
    LineParams params = calltest::LineFor("alice");
    params.proxy = "127.0.0.1:" + std::to_string(registrar.Port());
    params.transport = kSipTransportTcp;
    params.registrationTime = 4;
    line->SetParams(params);
    const auto start = std::chrono::steady_clock::now();
    line->Register();

    // The refresh comes after 1 to 3 s, its answer never: it fails after the 32 s of a SIP transaction.
    ASSERT_TRUE(log.WaitFor("Established", 1, 70)) << registrar.Messages();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(45));
    // The unreadable connection is gone; the call came over the one live connection.
    EXPECT_EQ(establishedConnectionsTo(registrar.Port()), 1);
    ASSERT_TRUE(log.WaitFor("Ended 8", 1, 30)) << registrar.Messages();
    line->Unregister();
    // The first call of the registrar held the unreadable connection open until the line closed it, which
    // sipp counts as a failed call (exit status 1); the second ran to its end, the un-REGISTER's answer.
    EXPECT_EQ(registrar.Wait(90), 1) << registrar.Output() << registrar.Messages();
    const std::string messages = registrar.Messages();
    const auto unregister = messages.rfind("Expires: 0");
    ASSERT_NE(unregister, std::string::npos) << messages;
    EXPECT_NE(messages.find("TCP message sent", unregister), std::string::npos) << messages;
    EXPECT_NE(registrar.Output().find("Successful call        |        0                  |        1"), std::string::npos)
        << registrar.Output();
}

INSTANTIATE_TEST_SUITE_P(Answers, RegistrarConnectionPeer,
    ::testing::Values(
        // Announces far more body than ever comes: the stack waits for the rest for good.
        UnreadableAnswer {"HugeContentLength",
            "SIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]R[call_number]\n[last_Call-ID:]\n"
            "[last_CSeq:]\nContent-Length: 999999\n\nshort"},
        // Random bytes after a status line (sipp sends nothing that does not begin with a status line or a
        // request line): no header can be read from them.
        UnreadableAnswer {"RandomBytes", "SIP/2.0 200 \xb7\xe2q%\xf1Z\xa9\xc3~8\n\xd4!k\xfe\xb0m\x9a\xef\xd2\n\x81\x93:\xc4"}),
    [](const ::testing::TestParamInfo<UnreadableAnswer>& answer) { return std::string(answer.param.name); });

} // namespace
