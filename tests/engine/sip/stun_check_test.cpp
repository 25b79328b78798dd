// STUN checks of a line's public address against the test STUN responder: which server texts start a
// check, how the listener's answers schedule the next one, and that the request leaves the SIP socket.

#include "StunTestLine.h"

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
    EXPECT_FALSE(siptest::AnotherSocketJoins(sipPort)) << "the checks' sockets share the SIP port with no one else";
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
        int requests; // without further results: the requests made (the next check's goes out when it is made)
    };
    const std::vector<Row> rows = {
        {"0: no further check", 0, false, 1},
        {"one second", 1, true, 0},
        // 4294968 s in milliseconds overflows 32 bits to 704 ms: the interval is capped instead, so the next
        // check is made (its request goes out) but runs only then.
        {"beyond the timer's range", 4294968, false, 2},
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

// The server's name is looked up when the checks start, on the caller's thread; the checks that follow on
// the dialog thread use that address, and a new name counts from the next start.
TEST(StunCheck, ScheduledChecksUseTheAddressResolvedWhenTheChecksStarted)
{
    EngineRun engine(FreeLocalPort(1));
    ASSERT_TRUE(engine.Started());
    StunResponder responder;
    THolder<StunLineListener> listener(new StunLineListener(1));
    LineParams params = StunCheckedAccount("localhost:" + std::to_string(responder.Port()));
    THolder<ILine> line = lineWith(listener, params);
    line->RefreshPublicAddress();
    ASSERT_EQ(listener->WaitForResults(1).size(), 1u);

    params.stunServer = "no-such-host.invalid:" + std::to_string(responder.Port());
    // The parameters change on the dialog thread, where the checks read them.
    CurrentStack()->Post([line, params] { line->SetParams(params); });
    ASSERT_TRUE(siptest::DialogThreadCaughtUp());
    const size_t before = listener->Results().size();
    std::vector<PublicAddressEvent> results = listener->WaitForResults(before + 2);
    ASSERT_GE(results.size(), before + 2);
    EXPECT_TRUE(results[before].found);
    EXPECT_TRUE(results[before + 1].found);

    const Clock::time_point started = Clock::now();
    line->RefreshPublicAddress();
    const Clock::time_point returned = Clock::now();
    // The chain that was running goes on too, and fails from now on: the first failure is the start's.
    const auto firstFailure = [&]() -> std::optional<PublicAddressEvent> {
        for (const PublicAddressEvent& e : listener->Results())
            if (!e.found && e.when >= started)
                return e;
        return std::nullopt;
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return firstFailure().has_value(); }, std::chrono::seconds(10)));
    EXPECT_LT(firstFailure()->when - returned, milliseconds(1000)) << "the new name fails at once";
}

} // namespace
