// NOTIFYs that a PBX sends a line outside any dialog: a request to place a call (plain text) and a
// message-waiting summary, each reaching the listener filed under the To user by the line's registration.

#include "NotifyRecorder.h"
#include "SipTestEngine.h"

#include "support/KamailioRegistrar.h"
#include "support/LocalPorts.h"
#include "support/SippPeer.h"

#include <gtest/gtest.h>

#include <memory>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using MTObjects::THolder;
using notifytest::NotifyRecorder;
using testsupport::FreeLocalPort;
using testsupport::KamailioRegistrar;
using testsupport::ScenarioFile;
using testsupport::SippPeer;

using Strings = std::vector<std::string>;

// Bodies go out byte for byte.
const char* const kMakeCall = "source:200\r\ndestination:300\r\ndisplayname:Reception\r\n";
const char* const kSummary =
    "Messages-Waiting: yes\r\nMessage-Account: sip:100@127.0.0.1\r\nVoice-Message: 2/8 (0/1)\r\n";

struct Request {
    const char* what;
    std::string user;
    std::string type;
    std::string body;
    int code;
    Strings events; // what the listener of user 100 hears
    std::string source = "127.0.0.1";
    std::string method = "NOTIFY";
    std::string event = "message-summary";
};

// Line 100 registered on kamailio, which is also its PBX (its outbound proxy).
class OODNotifyPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        KamailioRegistrar::Options options;
        options.user = "100";
        registrar = std::make_unique<KamailioRegistrar>(options);
        ASSERT_TRUE(registrar->Ok()) << registrar->Log();
        engine = std::make_unique<siptest::EngineRun>(port);
        ASSERT_TRUE(engine->Started());
        LineParams params = calltest::LineFor("100");
        params.proxy = "127.0.0.1:" + std::to_string(registrar->Port());
        line = notifytest::MakeLine(listener, params);
        ASSERT_TRUE(line);
        line->Register();
        ASSERT_TRUE(listener->log.WaitFor("Registered")) << registrar->Log();
        listener->log.Clear();
    }

    void Send(const Request& r)
    {
        SCOPED_TRACE(r.what);
        listener->log.Clear();
        SippPeer pbx(ScenarioFile("uac_out_of_dialog.xml"), 1,
            {{"method", r.method}, {"user", r.user}, {"event", r.event}, {"type", r.type},
                {"code", std::to_string(r.code)}},
            "127.0.0.1:" + std::to_string(port), r.source, SippPeer::Transport::Udp, 0, {{"body", r.body}});
        ASSERT_TRUE(pbx.Ok());
        EXPECT_EQ(pbx.Wait(60), 0) << pbx.Messages() << pbx.Output();
        // The event is raised before the answer goes out.
        EXPECT_EQ(listener->log.Events(), r.events);
    }

    const int port = FreeLocalPort();
    std::unique_ptr<KamailioRegistrar> registrar;
    std::unique_ptr<siptest::EngineRun> engine;
    THolder<NotifyRecorder> listener {new NotifyRecorder};
    THolder<ILine> line;
};

TEST_F(OODNotifyPeer, BodiesReachTheToUsersListenerAndEachGetsItsAnswer)
{
    const std::vector<Request> requests = {
        {"the make-call request", "100", "text/plain", kMakeCall, 200, {"MakeCall Reception[#/]200 -> 300"}},
        {"a capitalised key", "100", "text/plain", "Source:200\r\ndestination:300\r\ndisplayname:Reception\r\n", 200,
            {}},
        {"bare LF line ends", "100", "text/plain", "source:200\ndestination:300\ndisplayname:Reception\n", 200, {}},
        {"a message summary", "100", "application/simple-message-summary", kSummary, 200, {"MWI 2/8"}},
        {"a summary in capitals", "100", "Application/Simple-Message-Summary", kSummary, 200, {"MWI 2/8"}},
        {"a summary without a voice line", "100", "application/simple-message-summary", "Messages-Waiting: no\r\n", 200,
            {"MWI 0/0"}},
        {"a sipfrag", "100", "message/sipfrag", "SIP/2.0 200 OK", 405, {}},
        {"no body", "100", "text/plain", "", 405, {}},
        {"an unreadable summary", "100", "application/simple-message-summary", "You have mail", 400, {}},
        {"a summary with a huge count", "100", "application/simple-message-summary",
            "Messages-Waiting: yes\r\nVoice-Message: 99999999999/1\r\n", 400, {}},
        {"nobody filed under the user", "999", "application/simple-message-summary", kSummary, 200, {}},
        {"a make-call request from another host than the line's PBX", "100", "text/plain", kMakeCall, 403, {},
            "127.0.0.2"},
        {"a summary from another host", "100", "application/simple-message-summary", kSummary, 200, {"MWI 2/8"},
            "127.0.0.2"},
        // The engine serves no subscriptions.
        {"a SUBSCRIBE for presence", "100", "text/plain", "", 489, {}, "127.0.0.1", "SUBSCRIBE", "presence"},
    };
    for (const Request& r : requests)
        Send(r);
    EXPECT_TRUE(listener->log.AllOnDialogThread());
}

// The registration files the listener for both kinds; its end takes back only the make-call one.
TEST_F(OODNotifyPeer, AfterUnregisterOnlyMessageWaitingIsDelivered)
{
    line->Unregister();
    ASSERT_TRUE(listener->log.WaitFor("Unregistered 0"));
    const std::vector<Request> requests = {
        {"the make-call request", "100", "text/plain", kMakeCall, 200, {}},
        {"a message summary", "100", "application/simple-message-summary", kSummary, 200, {"MWI 2/8"}},
    };
    for (const Request& r : requests)
        Send(r);
}

// The make-call request is checked against the line filed under its To user from the moment its REGISTER
// is sent: while the PBX has not answered, only the PBX's own NOTIFY reaches the listener.
TEST(OODNotifyPendingPeer, WhileTheRegisterIsUnansweredOnlyThePbxMayAskForACall)
{
    // A PBX that takes the REGISTER and never answers it.
    const int pbx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(pbx, 0);
    sockaddr_in at {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(bind(pbx, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(getsockname(pbx, reinterpret_cast<sockaddr*>(&at), &length), 0);
    const int port = FreeLocalPort();
    siptest::EngineRun engine(port);
    ASSERT_TRUE(engine.Started());
    THolder<NotifyRecorder> listener(new NotifyRecorder);
    LineParams params = calltest::LineFor("100");
    params.proxy = "127.0.0.1:" + std::to_string(ntohs(at.sin_port));
    THolder<ILine> line = notifytest::MakeLine(listener, params);
    ASSERT_TRUE(line);
    line->Register();
    char request[4096];
    ASSERT_GT(recv(pbx, request, sizeof request, 0), 0) << "the REGISTER went out";
    ASSERT_EQ(std::string(request, 8), "REGISTER");

    const std::vector<std::pair<std::string, int>> sources = {{"127.0.0.2", 403}, {"127.0.0.1", 200}};
    for (const auto& [source, code] : sources) {
        SCOPED_TRACE(source);
        listener->log.Clear();
        SippPeer sender(ScenarioFile("uac_out_of_dialog.xml"), 1,
            {{"method", "NOTIFY"}, {"user", "100"}, {"event", "message-summary"}, {"type", "text/plain"},
                {"code", std::to_string(code)}},
            "127.0.0.1:" + std::to_string(port), source, SippPeer::Transport::Udp, 0, {{"body", kMakeCall}});
        ASSERT_TRUE(sender.Ok());
        EXPECT_EQ(sender.Wait(60), 0) << sender.Messages() << sender.Output();
        EXPECT_EQ(listener->log.Events(),
            code == 200 ? Strings {"MakeCall Reception[#/]200 -> 300"} : Strings {});
    }
    EXPECT_FALSE(line->IsRegistered());
    line->Unregister();
    close(pbx);
}

} // namespace
