// Presence and message-waiting subscriptions of a line, against sipp playing the presence or voice-mail
// server. The line's outbound proxy is the server, so every SUBSCRIBE reaches it.

#include "HostilePidf.h"
#include "NotifyRecorder.h"
#include "SipTestEngine.h"

#include "support/LocalPorts.h"
#include "support/SippPeer.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

using MTObjects::THolder;
using notifytest::NotifyRecorder;
using testsupport::FreeLocalPort;
using testsupport::ScenarioFile;
using testsupport::SippPeer;

using Strings = std::vector<std::string>;

LineParams subscriberOf(int serverPort)
{
    LineParams p = calltest::LineFor("alice");
    p.proxy = "127.0.0.1:" + std::to_string(serverPort);
    return p;
}

// How many requests of this method the server received.
size_t received(const std::string& messages, const std::string& method)
{
    size_t n = 0;
    for (size_t at = messages.find("\n" + method + " sip:"); at != std::string::npos;
         at = messages.find("\n" + method + " sip:", at + 1))
        ++n;
    return n;
}

class SubscriptionPeer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(engine.Started()); }

    THolder<ILine> SubscribingLine(const SippPeer& server)
    {
        return notifytest::MakeLine(listener, subscriberOf(server.Port()));
    }

    siptest::EngineRun engine {FreeLocalPort()};
    THolder<NotifyRecorder> listener {new NotifyRecorder};
};

TEST_F(SubscriptionPeer, PresenceTuplesArriveInOrderAndUnsubscribeEndsTheSubscription)
{
    SippPeer server(ScenarioFile("uas_presence.xml"), 1);
    ASSERT_TRUE(server.Ok());
    THolder<ILine> line = SubscribingLine(server);
    line->SubscribePresence("bob", 3600, false);
    ASSERT_TRUE(listener->log.WaitFor("Done")) << server.Messages();
    line->UnsubscribePresence("bob");
    ASSERT_TRUE(listener->log.WaitFor("Terminated bob")) << server.Messages();
    EXPECT_EQ(server.Wait(60), 0) << server.Messages() << server.Output();
    EXPECT_EQ(listener->log.Events(),
        (Strings {"Tuple desk away=3 open=1 seq=41 ts=1734246000 note=in contact= [ away=3 dn=Bob id=desk ]",
            "Tuple mobile away=255 open=0 seq=41 ts=0 note= contact=sip:bob@10.0.0.5 [ id=mobile ]", "Done",
            "Terminated bob"}));
    EXPECT_TRUE(listener->log.AllOnDialogThread());
}

// The counts of a summary arrive, a summary whose type is written in capitals raises nothing, a second
// subscription for the same line is not made, and sofia-sip refreshes a 20 s grant before it runs out.
// With useTcp the SUBSCRIBE goes over TCP and its request URI says so.
TEST_F(SubscriptionPeer, MessageWaitingCountsArriveAndTheGrantIsRefreshed)
{
    struct Case {
        const char* what;
        bool useTcp;
        SippPeer::Transport transport;
        const char* requestLine;
    };
    const std::vector<Case> cases = {
        {"UDP", false, SippPeer::Transport::Udp, "SUBSCRIBE sip:alice@127.0.0.1;transport=UDP SIP/2.0"},
        {"useTcp", true, SippPeer::Transport::Tcp, "SUBSCRIBE sip:alice@127.0.0.1;transport=TCP SIP/2.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        listener->log.Clear();
        SippPeer server(ScenarioFile("uas_message_waiting.xml"), 1,
            {{"grant", "20"}, {"expires", "20"}, {"refreshWithinMs", "20000"}, {"requestLine", c.requestLine}}, "",
            "127.0.0.1", c.transport);
        ASSERT_TRUE(server.Ok());
        THolder<ILine> line = SubscribingLine(server);
        line->SubscribeMessageWaiting(20, c.useTcp);
        line->SubscribeMessageWaiting(20, c.useTcp);
        ASSERT_TRUE(listener->log.WaitFor("MWI 4/5")) << server.Messages();
        line->UnsubscribeMessageWaiting();
        ASSERT_TRUE(listener->log.WaitFor("Terminated alice")) << server.Messages();
        EXPECT_EQ(server.Wait(60), 0) << server.Messages() << server.Output();
        EXPECT_EQ(listener->log.Events(), (Strings {"MWI 3/5", "MWI 4/5", "Terminated alice"}));
        // The first, its refresh and its end: the second Subscribe sent nothing.
        EXPECT_EQ(received(server.Messages(), "SUBSCRIBE"), 3u) << server.Messages();
    }
}

// A subscription that the server ends with a NOTIFY carrying a last summary: its counts are reported, then
// the end.
TEST_F(SubscriptionPeer, AFinalNotifysSummaryIsReportedBeforeTheEnd)
{
    SippPeer server(ScenarioFile("uas_message_waiting_ended.xml"), 1);
    ASSERT_TRUE(server.Ok());
    THolder<ILine> line = SubscribingLine(server);
    line->SubscribeMessageWaiting(3600, false);
    ASSERT_TRUE(listener->log.WaitFor("Terminated alice")) << server.Messages();
    EXPECT_EQ(server.Wait(60), 0) << server.Messages() << server.Output();
    EXPECT_EQ(listener->log.Events(), (Strings {"MWI 3/5", "MWI 6/2", "Terminated alice"}));
}

// When each message of sipp's log was sent or received, in the log's order, with its first line.
std::vector<std::pair<double, std::string>> messageTimes(const std::string& log)
{
    std::vector<std::pair<double, std::string>> out;
    const std::string mark = "----------------------------------------------- ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        // "2026-12-15 07:58:29.375577", then the transport line, an empty line and the first line.
        const std::string stamp = log.substr(at + mark.size() + 11, 15);
        const double secondOfDay = std::stoi(stamp.substr(0, 2)) * 3600.0 + std::stoi(stamp.substr(3, 2)) * 60.0
            + std::stod(stamp.substr(6));
        size_t first = log.find("\n\n", at);
        size_t end = first == std::string::npos ? first : log.find("\r\n", first + 2);
        out.emplace_back(secondOfDay, first == std::string::npos ? "" : log.substr(first + 2, end - first - 2));
    }
    return out;
}

// A refusal that says "later" with Retry-After 2 is retried about two seconds later; a 489 then ends the
// subscription. sofia-sip retries a 500 or 503 itself (on the same Call-ID), the engine the others (on a
// new one, as sofia-sip makes a new dialog after a refused one).
TEST_F(SubscriptionPeer, RefusalWithRetryAfterIsRetriedAndA489EndsIt)
{
    struct Case {
        const char* code;
        int calls; // Call-IDs the server sees
    };
    for (const Case& c : std::vector<Case> {{"503", 1}, {"500", 1}, {"480", 2}, {"486", 2}, {"600", 2}, {"603", 2}}) {
        const std::string code = c.code;
        SCOPED_TRACE(code);
        listener->log.Clear();
        SippPeer server(ScenarioFile("uas_subscribe_retry.xml"), c.calls,
            {{"code", code}, {"next", c.calls == 1 ? "<recv request=\"SUBSCRIBE\"/>" : "<nop next=\"end\"/>"}});
        ASSERT_TRUE(server.Ok());
        THolder<ILine> line = SubscribingLine(server);
        line->SubscribeMessageWaiting(60, false);
        ASSERT_TRUE(listener->log.WaitFor("Terminated alice", 1, 30)) << server.Messages();
        EXPECT_EQ(server.Wait(60), 0) << server.Messages() << server.Output();
        EXPECT_EQ(listener->log.Events(), Strings {"Terminated alice"});
        const auto times = messageTimes(server.Messages());
        ASSERT_EQ(times.size(), 4u) << server.Messages();
        EXPECT_EQ(times[1].second, "SIP/2.0 " + code + " Busy");
        EXPECT_EQ(times[2].second.rfind("SUBSCRIBE sip:", 0), 0u);
        const double after = times[2].first - times[1].first;
        EXPECT_GE(after, 1.9);
        EXPECT_LE(after, 4.5) << "the retry waits for the offered two seconds, not longer";
    }
}

// Documents a peer may send to hurt the reader: each is accepted and raises nothing, and the subscription
// still reports the valid NOTIFY that follows them.
TEST_F(SubscriptionPeer, HostileDocumentsRaiseNothingAndAValidOneAfterThemIsReported)
{
    const std::string& pidf = pidftest::kPidfNamespace;
    const auto hostile = pidftest::HostilePidfDocuments();
    std::vector<std::pair<std::string, std::string>> keys;
    for (const auto& [what, body] : hostile)
        keys.emplace_back("body" + std::to_string(keys.size() + 1), body);
    keys.emplace_back("body6", "<presence " + pidf
            + "><tuple id=\"after\" away=\"1\"><status><basic>open</basic></status></tuple></presence>");
    SippPeer server(ScenarioFile("uas_notify_bodies.xml"), 1, {{"event", "presence"}}, "", "127.0.0.1",
        SippPeer::Transport::Udp, 0, keys);
    ASSERT_TRUE(server.Ok());
    THolder<ILine> line = SubscribingLine(server);
    line->SubscribePresence("bob", 3600, false);
    EXPECT_EQ(server.Wait(60), 0) << server.Messages() << server.Output();
    ASSERT_TRUE(listener->log.WaitFor("Done"));
    EXPECT_EQ(listener->log.Events(),
        (Strings {"Tuple after away=1 open=1 seq=6 ts=0 note= contact= [ away=1 id=after ]", "Done"}));
}

// Subscriptions made and ended from threads other than the dialog thread, at once: each operation runs on
// the dialog thread, which alone touches the subscriptions.
TEST(SubscriptionThreads, SubscribeAndUnsubscribeFromManyThreadsAtOnce)
{
    siptest::EngineRun engine(FreeLocalPort());
    ASSERT_TRUE(engine.Started());
    constexpr int kUsers = 4;
    SippPeer server(ScenarioFile("uas_presence.xml"), kUsers);
    ASSERT_TRUE(server.Ok());
    THolder<NotifyRecorder> listener(new NotifyRecorder);
    THolder<ILine> line = notifytest::MakeLine(listener, subscriberOf(server.Port()));
    auto eachUser = [&](auto work) {
        std::vector<std::thread> threads;
        for (int i = 0; i < kUsers; ++i)
            threads.emplace_back([&, i] { work("user" + std::to_string(i)); });
        for (auto& t : threads)
            t.join();
    };
    eachUser([&](const std::string& user) {
        line->SubscribePresence(user.c_str(), 3600, false);
        line->SubscribePresence(user.c_str(), 3600, false); // the same subscription: nothing more
    });
    ASSERT_TRUE(listener->log.WaitFor("Done", kUsers)) << server.Messages();
    eachUser([&](const std::string& user) { line->UnsubscribePresence(user.c_str()); });
    for (int i = 0; i < kUsers; ++i)
        ASSERT_TRUE(listener->log.WaitFor("Terminated user" + std::to_string(i))) << server.Messages();
    EXPECT_EQ(server.Wait(60), 0) << server.Messages() << server.Output();
    EXPECT_EQ(received(server.Messages(), "SUBSCRIBE"), 2u * kUsers);
    EXPECT_TRUE(listener->log.AllOnDialogThread());
}

} // namespace
