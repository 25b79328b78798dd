// STUN checks of a line's public address against the test STUN responder: which server texts start a
// check, how the listener's answers schedule the next one, and that the request leaves the SIP socket.

#include "StunTestLine.h"

#include "engine/api/IBizCallFactory.h"
#include "engine/sip/Stack.h"

#include "support/LocalPorts.h"
#include "support/StunResponder.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>
#include <ifaddrs.h>
#include <net/if.h>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

using MTObjects::THolder;
using siptest::EngineRun;
using siptest::PublicAddressEvent;
using siptest::StunCheckedAccount;
using siptest::StunLineListener;
using testsupport::FreeLocalPort;
using testsupport::StunResponder;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const char* const kMappedText = "198.51.100.7";

THolder<ILine> lineWith(const THolder<StunLineListener>& listener, const LineParams& params)
{
    return siptest::LineWith(THolder<ILineListener>(listener.Get()), params);
}

std::string dotted(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

// A responder on an address of its own in 127/8 (so that a fixed port such as 3478 is free there), or
// nothing when none could be bound (ports below 1024 need root).
std::unique_ptr<StunResponder> responderOnOwnLoopbackAddress(int port, StunResponder::Mode mode = StunResponder::Mode::Mapped)
{
    std::mt19937 random(std::random_device {}());
    for (int attempt = 0; attempt < 50; ++attempt) {
        const std::string address = "127." + std::to_string(random() % 256) + "." + std::to_string(random() % 256)
            + "." + std::to_string(1 + random() % 254);
        auto responder = std::make_unique<StunResponder>(mode, 0, address.c_str(), port);
        if (responder->Bound())
            return responder;
    }
    return nullptr;
}

// "host:" and the port, with as many leading zeros in the port as make the text `length` characters long.
std::string paddedTo(std::size_t length, const std::string& host, int port)
{
    const std::string head = host + ":";
    const std::string digits = std::to_string(port);
    return head + std::string(length - head.size() - digits.size(), '0') + digits;
}

TEST(StunCheck, TheServerTextDecidesWhetherACheckStartsOrFailsAtOnceWithoutADatagram)
{
    struct Row {
        const char* name;
        int responderPort; // where the responder listens, on an address of its own (0: any free port)
        std::function<std::string(const std::string& host, int port)> text;
        bool checks;
    };
    const auto hostAndPort = [](const std::string& host, int port) { return host + ":" + std::to_string(port); };
    const std::vector<Row> rows = {
        {"no port: 3478", 3478, [](const std::string& host, int) { return host; }, true},
        {"port 1024", 1024, hostAndPort, true},
        {"port 65534", 65534, hostAndPort, true},
        {"511 characters", 0, [](const std::string& host, int port) { return paddedTo(511, host, port); }, true},
        {"port 80", 80, hostAndPort, false},
        {"port 1023", 1023, hostAndPort, false},
        {"port 65535", 65535, hostAndPort, false},
        {"port abc", 0, [](const std::string& host, int) { return host + ":abc"; }, false},
        {"empty", 0, [](const std::string&, int) { return std::string(); }, false},
        {"512 characters", 0, [](const std::string& host, int port) { return paddedTo(512, host, port); }, false},
        {"a host of digits that is not a dotted address", 0,
         [](const std::string& host, int port) { return host.substr(0, host.find('.')) + ".1:" + std::to_string(port); },
         false},
        {"unresolvable name", 0, [](const std::string&, int port) { return "no-such-host.invalid:" + std::to_string(port); },
         false},
    };

    EngineRun engine(FreeLocalPort(1));
    ASSERT_TRUE(engine.Started());
    const int sipPort = CurrentStack()->SipPort();
    struct Run {
        std::unique_ptr<StunResponder> responder;
        THolder<StunLineListener> listener {new StunLineListener()};
        THolder<ILine> line;
        Clock::time_point started;
    };
    std::vector<Run> runs(rows.size());
    // All rows at once: the checks that start share the SIP socket, each towards its own server.
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        Run& run = runs[i];
        run.responder = responderOnOwnLoopbackAddress(rows[i].responderPort);
        const bool needsRoot = rows[i].responderPort > 0 && rows[i].responderPort < 1024 && geteuid() != 0;
        if (!needsRoot) {
            ASSERT_TRUE(run.responder);
        }
        const std::string host = run.responder ? dotted(run.responder->Address()) : "127.0.0.1";
        run.line = lineWith(run.listener, StunCheckedAccount(rows[i].text(host, run.responder ? run.responder->Port() : 9)));
        ASSERT_TRUE(run.line);
        run.line->RefreshPublicAddress();
        run.started = Clock::now();
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const Run& run = runs[i];
        const std::vector<PublicAddressEvent> results = run.listener->WaitForResults(1);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_TRUE(results[0].onDialogThread);
        EXPECT_EQ(results[0].found, rows[i].checks);
        if (rows[i].checks) {
            EXPECT_EQ(results[0].ip, kMappedText);
            EXPECT_EQ(results[0].port, sipPort + StunResponder::kPortOffset);
            EXPECT_GE(results[0].when - run.started, milliseconds(2900)) << "the answer is read 3 s later";
            ASSERT_GE(run.responder->Requests(), 1);
            EXPECT_EQ(run.responder->RequestLog()[0].sourcePort, sipPort);
        } else {
            EXPECT_LT(results[0].when - run.started, milliseconds(1000)) << "a failure at once";
        }
    }
    ASSERT_TRUE(siptest::DialogThreadCaughtUp());
    EXPECT_FALSE(siptest::AnotherSocketJoins(sipPort)) << "with the checks over, the SIP port admits no other socket";
    // By now every check that started has run: a request sent for a refused text would have arrived.
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        if (!rows[i].checks && runs[i].responder) {
            EXPECT_EQ(runs[i].responder->Requests(), 0);
        }
        EXPECT_EQ(runs[i].listener->Results().size(), 1u) << "the listener answered 0: no further check";
    }
}

TEST(StunCheck, TheListenersAnswerSchedulesTheNextCheck)
{
    struct Row {
        const char* name;
        int interval;
        bool again;   // results keep coming
        int requests; // without further results: the requests made (a check's leaves 3 s before its result)
    };
    const std::vector<Row> rows = {
        {"0: no further check", 0, false, 1},
        {"one second", 1, true, 0},
        // 4294968 s in milliseconds overflows 32 bits to 704 ms: the interval is capped instead, so the next
        // check is due only then, and its request is not sent before.
        {"beyond the timer's range", 4294968, false, 1},
    };
    EngineRun engine(FreeLocalPort(1));
    ASSERT_TRUE(engine.Started());
    struct Run {
        StunResponder responder;
        THolder<StunLineListener> listener;
        THolder<ILine> line;
    };
    std::vector<std::unique_ptr<Run>> runs;
    for (const Row& row : rows) {
        auto run = std::make_unique<Run>();
        run->listener = THolder<StunLineListener>(new StunLineListener(row.interval));
        run->line = lineWith(run->listener, StunCheckedAccount("127.0.0.1:" + std::to_string(run->responder.Port())));
        ASSERT_TRUE(run->line);
        run->line->RefreshPublicAddress();
        runs.push_back(std::move(run));
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        Run& run = *runs[i];
        if (!rows[i].again) {
            ASSERT_EQ(run.listener->WaitForResults(1).size(), 1u);
            std::this_thread::sleep_for(milliseconds(2000));
            EXPECT_EQ(run.listener->Results().size(), 1u);
            EXPECT_EQ(run.responder.Requests(), rows[i].requests);
            continue;
        }
        const std::vector<PublicAddressEvent> results = run.listener->WaitForResults(3);
        ASSERT_GE(results.size(), 3u);
        const std::vector<StunResponder::Request> requests = run.responder.RequestLog();
        ASSERT_GE(requests.size(), 3u);
        for (int next = 1; next < 3; ++next) {
            EXPECT_TRUE(results[next].found);
            // The next request leaves when the result is in, and its answer is read a second later.
            EXPECT_GE(requests[next].when, results[next - 1].when);
            EXPECT_GE(results[next].when - results[next - 1].when, milliseconds(1000));
            EXPECT_LT(results[next].when - results[next - 1].when, milliseconds(2500));
        }
    }
}

// The IPv4 addresses of this computer's interfaces that are up.
std::vector<std::string> localIpv4Addresses()
{
    std::vector<std::string> out;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0)
        return out;
    for (const ifaddrs* entry = all; entry; entry = entry->ifa_next) {
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET && (entry->ifa_flags & IFF_UP))
            out.push_back(dotted(*reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)));
    }
    freeifaddrs(all);
    return out;
}

// Listening on every address, the stack has one UDP socket per local address: the check takes the one that
// the system routes towards the server by, for each server.
TEST(StunCheck, AnEngineOnEveryLocalAddressSendsFromTheSipPortOfTheRoutedAddress)
{
    EngineRun engine(FreeLocalPort(1), false, {}, "");
    ASSERT_TRUE(engine.Started());
    const int sipPort = CurrentStack()->SipPort();
    for (const std::string& address : localIpv4Addresses()) {
        SCOPED_TRACE(address);
        StunResponder responder(StunResponder::Mode::Mapped, 0, address.c_str());
        ASSERT_TRUE(responder.Bound());
        THolder<StunLineListener> listener(new StunLineListener());
        THolder<ILine> line = lineWith(listener, StunCheckedAccount(address + ":" + std::to_string(responder.Port())));
        line->RefreshPublicAddress();
        const std::vector<PublicAddressEvent> results = listener->WaitForResults(1);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_TRUE(results[0].found);
        EXPECT_EQ(results[0].port, sipPort + StunResponder::kPortOffset);
        ASSERT_GE(responder.Requests(), 1);
        EXPECT_EQ(responder.RequestLog()[0].sourcePort, sipPort);
    }
}

// A PBX that answers STUN on its SIP port: while the line's checks ask it, its SIP still reaches the stack
// (here OPTIONS, which the stack answers), through the check's socket beside the stack's on the port.
TEST(StunCheck, SipFromTheStunServersOwnPortStillReachesTheStack)
{
    EngineRun engine(FreeLocalPort(1));
    ASSERT_TRUE(engine.Started());
    const int sipPort = CurrentStack()->SipPort();
    StunResponder pbx;
    THolder<StunLineListener> listener(new StunLineListener(1));
    THolder<ILine> line = lineWith(listener, StunCheckedAccount("127.0.0.1:" + std::to_string(pbx.Port())));
    line->RefreshPublicAddress();
    ASSERT_TRUE(pbx.WaitForRequests(1, std::chrono::seconds(10)));
    constexpr int kRequests = 20;
    for (int i = 0; i < kRequests; ++i) {
        const std::string branch = "z9hG4bK-stun-" + std::to_string(i);
        pbx.SendDatagram("OPTIONS sip:alice@127.0.0.1:" + std::to_string(sipPort) + " SIP/2.0\r\n"
                "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(pbx.Port()) + ";branch=" + branch + ";rport\r\n"
                "Max-Forwards: 70\r\nFrom: <sip:pbx@127.0.0.1>;tag=" + std::to_string(i) + "\r\n"
                "To: <sip:alice@127.0.0.1>\r\nCall-ID: stun-options-" + std::to_string(i) + "\r\n"
                "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
            sipPort);
        std::this_thread::sleep_for(milliseconds(150));
    }
    const auto answered = [&] {
        int count = 0;
        for (const std::string& datagram : pbx.OtherDatagrams())
            count += datagram.rfind("SIP/2.0 ", 0) == 0 && datagram.find("CSeq: 1 OPTIONS") != std::string::npos;
        return count;
    };
    EXPECT_TRUE(testsupport::waitUntil([&] { return answered() == kRequests; }, std::chrono::seconds(5)))
        << answered() << " of " << kRequests << " answered";
    const std::vector<PublicAddressEvent> results = listener->WaitForResults(3);
    ASSERT_GE(results.size(), 3u) << "checks ran meanwhile";
    for (const PublicAddressEvent& result : results)
        EXPECT_TRUE(result.found);
    line->Unregister();
}

// Each check reads the server text and looks its name up afresh: a first look-up that fails does not fail
// the checks after it, and a new text counts from the next check.
TEST(StunCheck, EachCheckLooksTheServersNameUpAfresh)
{
    EngineRun engine(FreeLocalPort(1));
    ASSERT_TRUE(engine.Started());
    StunResponder responder;
    THolder<StunLineListener> listener(new StunLineListener(1));
    LineParams params = StunCheckedAccount("no-such-host.invalid:" + std::to_string(responder.Port()));
    THolder<ILine> line = lineWith(listener, params);
    const Clock::time_point started = Clock::now();
    line->RefreshPublicAddress();
    std::vector<PublicAddressEvent> results = listener->WaitForResults(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].found);
    EXPECT_LT(results[0].when - started, milliseconds(1000)) << "a name that does not resolve fails at once";

    params.stunServer = "localhost:" + std::to_string(responder.Port());
    // The parameters change on the dialog thread, where the checks read them.
    CurrentStack()->Post([line, params] { line->SetParams(params); });
    ASSERT_TRUE(siptest::DialogThreadCaughtUp());
    const size_t before = listener->Results().size();
    results = listener->WaitForResults(before + 3);
    ASSERT_GE(results.size(), before + 3);
    // The check under way when the text changed may have read the old one; those after it read the new one.
    EXPECT_TRUE(results[before + 1].found);
    EXPECT_TRUE(results[before + 2].found);
    line->Unregister();
}

// One chain of checks a line: a new refresh replaces the running one, and the line's unregistration ends it,
// its check under way included; a line released then is freed, not kept by a check.
TEST(StunCheck, RefreshesReplaceTheChainAndUnregisterEndsIt)
{
    EngineRun engine(FreeLocalPort(1));
    ASSERT_TRUE(engine.Started());
    StunResponder responder;
    THolder<StunLineListener> listener(new StunLineListener(1));
    THolder<ILine> line = lineWith(listener, StunCheckedAccount("127.0.0.1:" + std::to_string(responder.Port())));
    const int alive = GetBizCallFactory()->GetObjectCounts(EngineObjectKind::Line).alive;
    for (int i = 0; i < 10; ++i)
        line->RefreshPublicAddress();
    ASSERT_GE(listener->WaitForResults(3).size(), 3u);
    // One chain: a result a second, each from one request.
    const std::vector<PublicAddressEvent> results = listener->Results();
    for (size_t i = 1; i < results.size(); ++i)
        EXPECT_GE(results[i].when - results[i - 1].when, milliseconds(900)) << i;
    line->Unregister();
    ASSERT_TRUE(siptest::DialogThreadCaughtUp());
    // A request that left before the unregistration may not have been read yet.
    ASSERT_TRUE(responder.CaughtUp(std::chrono::seconds(5)));
    const int requests = responder.Requests();
    const size_t reported = listener->Results().size();
    std::this_thread::sleep_for(milliseconds(3500));
    EXPECT_EQ(responder.Requests(), requests) << "no request after the unregistration";
    EXPECT_EQ(listener->Results().size(), reported);

    // A running chain does not keep a released line.
    line->RefreshPublicAddress();
    ASSERT_TRUE(responder.WaitForRequests(requests + 1, std::chrono::seconds(10)));
    line = THolder<ILine>();
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return GetBizCallFactory()->GetObjectCounts(EngineObjectKind::Line).alive == alive - 1; }, std::chrono::seconds(5)));
    std::this_thread::sleep_for(milliseconds(3500));
    EXPECT_EQ(listener->Results().size(), reported) << "a freed line's check reports nothing";
}

} // namespace
