// A line's tunnel commands against sipp playing the tunnel service on 127.0.0.1: what each SUBSCRIBE
// carries, whose credential answers the service's challenge, what the service's NOTIFYs report, and how a
// tunnel ends and is replaced.

#include "HostilePidf.h"
#include "NotifyRecorder.h"
#include "SipTestEngine.h"

#include "engine/api/TunnelRecord.h"
#include "engine/sip/PidfReader.h"

#include "support/LocalPorts.h"
#include "support/SippPeer.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <thread>

namespace {

using MTObjects::THolder;
using notifytest::NotifyRecorder;
using testsupport::FreeLocalPort;
using testsupport::ScenarioFile;
using testsupport::SippPeer;

using Strings = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TunnelRecord tunnelRecord(int command = kTunnelQuery)
{
    TunnelRecord record;
    record.user = "tuser";
    record.password = "tpass";
    record.contactUser = "cuser";
    record.extra = "mine";
    record.contactHost = "10.1.2.3";
    record.port = 4000;
    record.command = command;
    return record;
}

// The line's own credential must never answer the tunnel service: it differs from the record's.
LineParams tunnelLine()
{
    LineParams p = calltest::LineFor("alice");
    p.authId = "alice-pbx";
    p.authPassword = "pbx-secret";
    return p;
}

// What uas_tunnel_command.xml checks besides the service's own address and the record's credential.
Pairs commandChecks(const char* realm, const char* basic, const char* note, const char* contactPattern)
{
    return {{"user", "tuser"}, {"password", "tpass"}, {"realm", realm}, {"basic", basic}, {"note", note},
        {"contact", contactPattern ? contactPattern : ".*"},
        {"contactCheck", contactPattern ? "check_it" : "check_it_inverse"}};
}

std::string expected(const char* event, const std::string& hostPort, int command, int state, int status)
{
    return std::string(event) + " tuser " + hostPort + " command=" + std::to_string(command) + " state="
        + std::to_string(state) + " status=" + std::to_string(status) + " extra=mine";
}

// The body of the first request of this method in sipp's message log; empty when there is none.
std::string firstBodyOf(const std::string& log, const std::string& method)
{
    const size_t start = log.find(method + " sip:");
    const size_t headersEnd = start == std::string::npos ? start : log.find("\r\n\r\n", start);
    if (headersEnd == std::string::npos)
        return {};
    const std::string headers = log.substr(start, headersEnd - start);
    const size_t length = headers.find("\r\nContent-Length:");
    if (length == std::string::npos)
        return {};
    return log.substr(headersEnd + 4, std::stoul(headers.substr(length + 17)));
}

class TunnelPeer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(engine.Started()); }

    // A query command on `record` to the service of uas_tunnel_replaced.xml; the report of its first NOTIFY,
    // once it has come.
    std::string QueryReported(const SippPeer& server, TunnelRecord& record)
    {
        record = tunnelRecord(kTunnelQuery);
        line->SendTunnelCommand(&record, server.Port(), "127.0.0.1");
        const std::string first = expected("TunnelInfo", "10.0.0.5:7000", kTunnelQuery, 1, 1);
        EXPECT_TRUE(listener->log.WaitFor(first)) << server.Messages();
        return first;
    }

    siptest::EngineRun engine {FreeLocalPort()};
    THolder<NotifyRecorder> listener {new NotifyRecorder};
    THolder<ILine> line = notifytest::MakeLine(listener, tunnelLine());
};

// Each command goes to VelmarTunnel at the service's port with the record's values in its body; the
// service's challenge, of whatever realm, is answered with the record's user and password, never the
// line's; the first tuple of the NOTIFY fills the record, the second is not looked at; the service's end
// of the subscription ends the tunnel, and a further command on the same record opens a new one.
TEST_F(TunnelPeer, CommandIsChallengedAnsweredReportedAndEnded)
{
    struct Case {
        const char* what;
        TunnelRecord record;
        const char* host;
        const char* realm;
        const char* basic;
        const char* note;
        const char* contactPattern; // nullptr: the body must have no contact element
        const char* contact;        // as the PIDF reader finds it in the body sipp received
        bool again;                 // a second command after the end opens a new tunnel
    };
    const std::vector<Case> cases = {
        {"query, host missing", tunnelRecord(kTunnelQuery), nullptr, "VelmarTunnel", "open", "query",
            "sip:cuser@10\\.1\\.2\\.3:4000", "sip:cuser@10.1.2.3:4000", true},
        {"challenge of another realm", tunnelRecord(kTunnelQuery), "", "other", "open", "query",
            "sip:cuser@10\\.1\\.2\\.3:4000", "sip:cuser@10.1.2.3:4000", false},
        {"disconnect", tunnelRecord(kTunnelDisconnect), "127.0.0.1", "VelmarTunnel", "closed", "disconnect",
            "sip:cuser@10\\.1\\.2\\.3:4000", "sip:cuser@10.1.2.3:4000", false},
        {"connect without contact host",
            [] {
                TunnelRecord r = tunnelRecord(kTunnelConnect);
                r.contactHost.clear();
                return r;
            }(),
            "127.0.0.1", "VelmarTunnel", "open", "connect", nullptr, "", false},
        {"markup in the contact's user and host",
            [] {
                TunnelRecord r = tunnelRecord(kTunnelQuery);
                r.contactUser = "a<&\"'b";
                r.contactHost = "h<&\"'st";
                return r;
            }(),
            "127.0.0.1", "VelmarTunnel", "open", "query", ".*", "sip:a<&\"'b@h<&\"'st:4000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        listener->log.Clear();
        const int command = c.record.command;
        SippPeer server(ScenarioFile("uas_tunnel_command.xml"), c.again ? 2 : 1,
            commandChecks(c.realm, c.basic, c.note, c.contactPattern));
        ASSERT_TRUE(server.Ok());
        TunnelRecord record = c.record;
        line->SendTunnelCommand(&record, server.Port(), c.host);
        const std::string info = expected("TunnelInfo", "10.0.0.5:7000", command, 1, 1);
        const std::string ended = expected("TunnelTerminated", "10.0.0.5:7000", command, -1, -1);
        ASSERT_TRUE(listener->log.WaitFor(ended)) << server.Messages() << server.Output();
        Strings events = {info, ended};
        if (c.again) {
            line->SendTunnelCommand(&record, server.Port(), c.host);
            ASSERT_TRUE(listener->log.WaitFor(ended, 2)) << server.Messages() << server.Output();
            events = {info, ended, info, ended};
        }
        EXPECT_EQ(server.Wait(60), 0) << server.Messages() << server.Output();
        EXPECT_EQ(listener->log.Events(), events);
        EXPECT_TRUE(listener->log.AllOnDialogThread());
        auto body = ReadPidf(firstBodyOf(server.Messages(), "SUBSCRIBE"));
        ASSERT_TRUE(body.has_value()) << server.Messages();
        EXPECT_EQ(body->entity, "sip:VelmarTunnel@127.0.0.1:" + std::to_string(server.Port()));
        ASSERT_EQ(body->tuples.size(), 1u);
        EXPECT_EQ(body->tuples[0].contact, c.contact);
    }
}

// A second command on the same record ends the tunnel's subscription (un-SUBSCRIBE) and subscribes anew on
// another Call-ID with the record's new values; the replaced subscription ends without a word, and only
// the new one's NOTIFYs and end are reported.
TEST_F(TunnelPeer, SecondCommandReplacesTheSubscriptionSilently)
{
    SippPeer server(ScenarioFile("uas_tunnel_replaced.xml"), 2);
    ASSERT_TRUE(server.Ok());
    TunnelRecord record;
    const std::string first = QueryReported(server, record);
    record.command = kTunnelDisconnect;
    line->SendTunnelCommand(&record, server.Port(), "127.0.0.1");
    const std::string ended = expected("TunnelTerminated", "10.0.0.6:7001", kTunnelDisconnect, -1, -1);
    ASSERT_TRUE(listener->log.WaitFor(ended)) << server.Messages();
    EXPECT_EQ(server.Wait(60), 0) << server.Messages() << server.Output();
    EXPECT_EQ(listener->log.Events(),
        (Strings {first, expected("TunnelInfo", "10.0.0.6:7001", kTunnelDisconnect, 1, 0), ended}));
}

// A command whose host makes no SIP URI sends nothing; the record's running subscription ends
// (un-SUBSCRIBE) and the listener hears that the tunnel is over.
TEST_F(TunnelPeer, ACommandToAHostThatIsNoUriEndsTheRecordsSubscription)
{
    SippPeer server(ScenarioFile("uas_tunnel_replaced.xml"), 2);
    ASSERT_TRUE(server.Ok());
    TunnelRecord record;
    const std::string first = QueryReported(server, record);
    line->SendTunnelCommand(&record, server.Port(), "no host");
    const std::string ended = expected("TunnelTerminated", "10.0.0.5:7000", kTunnelQuery, -1, -1);
    ASSERT_TRUE(listener->log.WaitFor(ended)) << server.Messages();
    EXPECT_EQ(listener->log.Events(), (Strings {first, ended}));
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return server.Messages().find("Expires: 0") != std::string::npos; }, std::chrono::seconds(10)))
        << server.Messages();
}

// NOTIFYs without a body, without a tuple, or with documents that hurt the reader are accepted and
// report nothing; a tuple contact that is no SIP URI still reports the state and the status, with the
// contact as it was; a valid NOTIFY after all of them is reported.
TEST_F(TunnelPeer, UnusableNotifiesAreAcceptedAndAValidOneAfterThemIsReported)
{
    const std::string& pidf = pidftest::kPidfNamespace;
    const Pairs hostile = pidftest::HostilePidfDocuments();
    const Pairs keys = {
        {"body1", ""},
        {"body2", "<presence " + pidf + " entity=\"sip:VelmarTunnel@127.0.0.1\"/>"},
        {"body3", "<presence " + pidf + "><tuple id=\"t\"><status><basic>closed</basic></status>"
                + "<contact>not a sip uri</contact></tuple></presence>"},
        {"body4", hostile.at(0).second}, // billion laughs
        {"body5", hostile.at(2).second}, // deep nesting
        {"body6", "<presence " + pidf + "><tuple id=\"t\"><status><basic>open</basic></status>"
                + "<contact>sip:t@10.0.0.5:7000</contact></tuple></presence>"},
    };
    SippPeer server(ScenarioFile("uas_notify_bodies.xml"), 1, {{"event", "tunnel-info"}}, "", "127.0.0.1",
        SippPeer::Transport::Udp, 0, keys);
    ASSERT_TRUE(server.Ok());
    TunnelRecord record = tunnelRecord(kTunnelQuery);
    line->SendTunnelCommand(&record, server.Port(), "127.0.0.1");
    EXPECT_EQ(server.Wait(60), 0) << server.Messages() << server.Output();
    const std::string valid = expected("TunnelInfo", "10.0.0.5:7000", kTunnelQuery, 1, 1);
    ASSERT_TRUE(listener->log.WaitFor(valid)) << server.Messages();
    EXPECT_EQ(listener->log.Events(), (Strings {expected("TunnelInfo", "10.1.2.3:4000", kTunnelQuery, 1, 0), valid}));
}

// Commands sent from threads other than the dialog thread, whose records are scribbled over and freed the
// moment the call returns: each SUBSCRIBE still carries its record's values (the service checks them and
// the credential), and each tunnel reports on the dialog thread.
TEST(TunnelThreads, CommandsFromOtherThreadsCarryRecordsFreedAtOnce)
{
    siptest::EngineRun engine(FreeLocalPort());
    ASSERT_TRUE(engine.Started());
    constexpr int kTunnels = 4;
    SippPeer server(ScenarioFile("uas_tunnel_command.xml"), kTunnels,
        commandChecks("VelmarTunnel", "open", "query", "sip:cuser@10\\.1\\.2\\.3:4000"));
    ASSERT_TRUE(server.Ok());
    THolder<NotifyRecorder> listener(new NotifyRecorder);
    THolder<ILine> line = notifytest::MakeLine(listener, tunnelLine());
    // All made before any is freed: each record's address names a tunnel of its own.
    std::vector<std::unique_ptr<TunnelRecord>> records;
    for (int i = 0; i < kTunnels; ++i)
        records.push_back(std::make_unique<TunnelRecord>(tunnelRecord()));
    std::latch ready(kTunnels);
    std::vector<std::thread> threads;
    for (auto& record : records) {
        threads.emplace_back([&ready, &line, &record, port = server.Port()] {
            ready.arrive_and_wait();
            line->SendTunnelCommand(record.get(), port, nullptr);
            *record = TunnelRecord {"x", "x", "x", "x", "x", 1, 9, 9, 9};
            record.reset();
        });
    }
    for (auto& thread : threads)
        thread.join();
    const std::string ended = expected("TunnelTerminated", "10.0.0.5:7000", kTunnelQuery, -1, -1);
    ASSERT_TRUE(listener->log.WaitFor(ended, kTunnels)) << server.Messages() << server.Output();
    EXPECT_EQ(server.Wait(60), 0) << server.Messages() << server.Output();
    const Strings events = listener->log.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), expected("TunnelInfo", "10.0.0.5:7000", kTunnelQuery, 1, 1)),
        kTunnels);
    EXPECT_EQ(events.size(), 2u * kTunnels);
    EXPECT_TRUE(listener->log.AllOnDialogThread());
}

// With the engine stopped there is no bridge: a line still held sends nothing, and a null record is
// refused as well.
TEST(TunnelCommand, DoesNothingOnceTheEngineHasStopped)
{
    THolder<NotifyRecorder> listener(new NotifyRecorder);
    THolder<ILine> line;
    {
        siptest::EngineRun engine(FreeLocalPort());
        ASSERT_TRUE(engine.Started());
        line = notifytest::MakeLine(listener, tunnelLine());
        line->SendTunnelCommand(nullptr, 5060, nullptr);
    }
    TunnelRecord record = tunnelRecord();
    line->SendTunnelCommand(&record, 5060, nullptr);
    EXPECT_TRUE(listener->log.Events().empty());
}

} // namespace
