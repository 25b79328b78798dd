#include "CallTestEngine.h"

#include "support/LocalPorts.h"
#include "support/SippPeer.h"

#include <gtest/gtest.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using calltest::CallEngineRun;
using calltest::EventLog;
using calltest::RecordingCallListener;
using MTObjects::THolder;
using testsupport::FreeLocalPort;
using testsupport::ScenarioFile;
using testsupport::SippPeer;

struct UnreadableAnswer {
    const char* name;
    std::string message;
};

// The moments the line was reported registered and unregistered, on the steady clock.
class RegistrationTimes : public enginetest::TestLineListener {
public:
    using Clock = std::chrono::steady_clock;
    void OnRegistered(THolder<ILine>) override { add(registered_); }
    void OnRegistrationFailed(THolder<ILine>, int) override { add(failed_); }
    // Waits for the `count`th registration and hands back its moment.
    std::optional<Clock::time_point> Registered(std::size_t count, int seconds)
    {
        std::unique_lock<std::mutex> guard(lock_);
        if (!changed_.wait_for(guard, std::chrono::seconds(seconds), [&] { return registered_.size() >= count; }))
            return std::nullopt;
        return registered_[count - 1];
    }
    std::vector<Clock::time_point> Failures()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return failed_;
    }

private:
    void add(std::vector<Clock::time_point>& moments)
    {
        std::lock_guard<std::mutex> guard(lock_);
        moments.push_back(Clock::now());
        changed_.notify_all();
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Clock::time_point> registered_;
    std::vector<Clock::time_point> failed_;
};

class RegistrarConnectionPeer : public ::testing::TestWithParam<UnreadableAnswer> {};

// The registrar answers a refresh with something that cannot be read and then stays silent on that
// connection: the line closes that connection, registers again over a new one before the registration it
// was refreshing runs out, and a call over the new connection is answered.
TEST_P(RegistrarConnectionPeer, UnreadableAnswerToARefreshIsFollowedByANewConnectionThatTakesACall)
{
    // sofia refreshes a registration of these seconds after a quarter to three quarters of them; the line
    // must be registered again before the rest runs out.
    constexpr int kExpires = 48;
    const int port = FreeLocalPort();
    CallEngineRun engine(port);
    ASSERT_TRUE(engine.Started());
    SippPeer registrar(ScenarioFile("registrar_tcp_unreadable_answer.xml"), 2,
        {{"expires", std::to_string(kExpires)}, {"bad", GetParam().message}, {"hold", "20000"}}, "", "127.0.0.1",
        SippPeer::Transport::Tcp);
    ASSERT_TRUE(registrar.Ok()) << registrar.Output();

    EventLog log;
    THolder<RecordingCallListener> calls(new RecordingCallListener(log));
    calls->onRinging = [](THolder<ICall> call) { call->Answer(); };
    THolder<RegistrationTimes> times(new RegistrationTimes);
    THolder<ILine> line;
    GetBizCallFactory()->CreateLine(&line, THolder<ILineListener>(times.Get()), THolder<ICallListener>(calls.Get()));
    ASSERT_FALSE(line.IsNullOrInvalid());
    LineParams params = calltest::LineFor("alice");
    params.proxy = "127.0.0.1:" + std::to_string(registrar.Port());
    params.transport = kSipTransportTcp;
    params.registrationTime = kExpires;
    line->SetParams(params);
    line->Register();

    const auto first = times->Registered(1, 30);
    ASSERT_TRUE(first) << registrar.Messages();
    const auto again = times->Registered(2, kExpires + 30);
    ASSERT_TRUE(again) << registrar.Messages();
    EXPECT_LT(*again - *first, std::chrono::seconds(kExpires)) << registrar.Messages();
    // The refresh failed when its connection closed, and the new REGISTER followed at once.
    const auto failures = times->Failures();
    ASSERT_EQ(failures.size(), 1U);
    EXPECT_LT(*again - failures[0], std::chrono::seconds(2));

    ASSERT_TRUE(log.WaitFor("Established", 1, 30)) << registrar.Messages();
    // The unreadable connection is gone; the call came over the one live connection.
    EXPECT_EQ(testsupport::ConnectionsTo(registrar.Port()).size(), 1u);
    ASSERT_TRUE(log.WaitFor("Ended 8", 1, 30)) << registrar.Messages();
    line->Unregister();
    // The first call of the registrar lost its connection to the line while it held it, which sipp
    // counts as a failed call (exit status 1); the second ran to its end, the un-REGISTER's answer.
    EXPECT_EQ(registrar.Wait(60), 1) << registrar.Output() << registrar.Messages();
    const std::string messages = registrar.Messages();
    const auto unregister = messages.rfind("Expires: 0");
    ASSERT_NE(unregister, std::string::npos) << messages;
    EXPECT_NE(messages.find("TCP message sent", unregister), std::string::npos) << messages;
    EXPECT_NE(registrar.Output().find("Successful call        |        0                  |        1"), std::string::npos)
        << registrar.Output();
}

INSTANTIATE_TEST_SUITE_P(Answers, RegistrarConnectionPeer,
    ::testing::Values(
        // Announces far more body than ever comes: the message stays incomplete past the limit.
        UnreadableAnswer {"HugeContentLength",
            "SIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]R[call_number]\n[last_Call-ID:]\n"
            "[last_CSeq:]\nContent-Length: 999999\n\nshort"},
        // Random bytes after a status line (sipp sends nothing that does not begin with a status line or a
        // request line): no header can be read from them, so the stream cannot be framed.
        UnreadableAnswer {"RandomBytes", "SIP/2.0 200 \xb7\xe2q%\xf1Z\xa9\xc3~8\n\xd4!k\xfe\xb0m\x9a\xef\xd2\n\x81\x93:\xc4"}),
    [](const ::testing::TestParamInfo<UnreadableAnswer>& answer) { return std::string(answer.param.name); });

} // namespace
