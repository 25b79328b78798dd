/*
 * Tests a marker that one process creates under a title and other processes find and query by that
 * title, with each name built by socketName from an IPC prefix, the account id and the whole
 * title. Each test first sets up TempGatewayEnv so the names it makes fall under a prefix of its
 * own. It then creates a marker with a message handler and sends to it from the same process, from
 * forked children, or from children running as another account. describe turns replies and create
 * results into text, so a child can report them line by line through ForkedChild and the parent
 * can compare whole strings.
 */
#include "platform/MarkerWindow.h"

#include "support/ForkedChild.h"
#include "support/TempGatewayEnv.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::MarkerWindow;
using platform::WM_UNIAPP_QUERY;

// The first test's handler answers it with wParam * 2 + lParam, so sending 20 and 2 yields 42.
constexpr std::uint32_t kEcho = platform::WM_APP + 101; // a message the tests' handler answers

// Renders found, answered and result in that order, so a found reply with result 7 reads "found
// answered 7"; tests compare these strings instead of the three fields one by one.
std::string describe(const MarkerWindow::Reply& reply)
{
    return std::string(reply.found ? "found" : "not found") + (reply.answered ? " answered " : " unanswered ") +
           std::to_string(reply.result);
}

// Names each CreateResult for a child's output line; the trailing "?" covers a value outside the
// enumerators, where the switch would otherwise fall through without a return.
std::string describe(MarkerWindow::CreateResult result)
{
    switch (result) {
    case MarkerWindow::CreateResult::Created:
        return "created";
    case MarkerWindow::CreateResult::InUse:
        return "in use";
    case MarkerWindow::CreateResult::Squatted:
        return "squatted";
    case MarkerWindow::CreateResult::Failed:
        return "failed";
    }
    return "?";
}

// Tests use the title as it stands and make variants by appending "x" or "/", each of which must
// give a different marker.
const std::string kTitle = "/home/channel07/.local/share/_VelmarTolvane/";

// The parent owns the marker and its handler; a forked child of the same account finds it, queries
// it, echoes through it, misses a different title and is refused a marker of its own.
TEST(MarkerWindow, SecondProcessFindsTheRunningInstanceAndQueriesIt)
{
    TempGatewayEnv env;
    // Atomic because the handler answers while the test thread is blocked reading the child's
    // lines; the count shows that only the kEcho send reached the handler.
    std::atomic<int> handled{0};
    MarkerWindow marker;
    ASSERT_EQ(marker.create(kTitle,
                            [&](std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) -> std::int64_t {
                                ++handled;
                                return message == kEcho ? static_cast<std::int64_t>(wParam) * 2 + lParam : 0;
                            }),
              MarkerWindow::CreateResult::Created);
    EXPECT_TRUE(marker.exists());

    // Until the running instance stores its dialog's handle, it answers 0.
    EXPECT_EQ(describe(MarkerWindow::send(kTitle, WM_UNIAPP_QUERY)), "found answered 0");
    // 0x10042 is 65602 in decimal, which is what the child's first query is expected to print once
    // this handle is stored.
    marker.setMainWindow(0x10042);

    // Each out.line in the child becomes one readLine in the parent, in order, so the four
    // expectations below match these four sends one to one.
    ForkedChild second([](const ForkedChild::Output& out) {
        out.line(describe(MarkerWindow::send(kTitle, WM_UNIAPP_QUERY)));
        out.line(describe(MarkerWindow::send(kTitle, kEcho, 20, 2)));
        // Appending one character changes the name, so nothing answers and result stays 0.
        out.line(describe(MarkerWindow::send(kTitle + "x", WM_UNIAPP_QUERY)));
        MarkerWindow own;
        // The child shares the parent's account, so the name is held by a process of its own
        // account and create reports InUse rather than Squatted.
        out.line(describe(own.create(kTitle)));
        return 0;
    });
    EXPECT_EQ(second.readLine(), "found answered 65602");
    EXPECT_EQ(second.readLine(), "found answered 42");
    EXPECT_EQ(second.readLine(), "not found unanswered 0");
    EXPECT_EQ(second.readLine(), "in use");
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(handled.load(), 1); // the query itself never reaches the handler
}

// A marker object holds at most one name; destroy frees it so the same object can create it again,
// and send reflects each state.
TEST(MarkerWindow, DestroyedMarkerIsGoneAndCanBeMadeAgain)
{
    TempGatewayEnv env;
    MarkerWindow marker;
    ASSERT_EQ(marker.create(kTitle), MarkerWindow::CreateResult::Created);
    EXPECT_EQ(marker.create(kTitle), MarkerWindow::CreateResult::Failed); // this object holds one already
    marker.destroy();
    EXPECT_FALSE(marker.exists());
    EXPECT_FALSE(MarkerWindow::send(kTitle, WM_UNIAPP_QUERY).found);
    EXPECT_EQ(marker.create(kTitle), MarkerWindow::CreateResult::Created);
    EXPECT_TRUE(MarkerWindow::send(kTitle, WM_UNIAPP_QUERY).found);
}

// Checks socketName on pairs that differ only in account, in a trailing slash, or in the last of
// 200 characters, and checks that every name stays short and starts with the run's prefix.
TEST(MarkerWindow, NamesDependOnPrefixAccountAndTheWholeTitle)
{
    TempGatewayEnv env;
    // 200 characters cannot fit in a socket path, so the name has to stand for the whole title in
    // a shorter form; the two long titles differ only in their last character.
    const std::string longTitle(200, 'a');
    const std::string otherLongTitle = std::string(199, 'a') + "b";
    struct Case {
        const char* what;
        std::string a;
        std::string b;
    };
    const Case cases[] = {
        {"account", MarkerWindow::socketName(1000, kTitle), MarkerWindow::socketName(1001, kTitle)},
        {"title", MarkerWindow::socketName(1000, kTitle), MarkerWindow::socketName(1000, kTitle + "/")},
        {"long title", MarkerWindow::socketName(1000, longTitle), MarkerWindow::socketName(1000, otherLongTitle)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(c.a, c.b);
        // sun_path holds 108 bytes on Linux, and the abstract name also takes the leading zero
        // byte, so the name must stay below 108.
        EXPECT_LT(c.a.size(), 108u);
        // rfind from position 0 can only match at the start, so this checks that the name begins
        // with the prefix.
        EXPECT_EQ(c.a.rfind(env.ipcPrefix(), 0), 0u);
    }

    // Long titles work end to end, and only the exact one is found.
    MarkerWindow marker;
    ASSERT_EQ(marker.create(longTitle), MarkerWindow::CreateResult::Created);
    // Any handle value works; 7 lets the reply be checked as "found answered 7".
    marker.setMainWindow(7);
    EXPECT_EQ(describe(MarkerWindow::send(longTitle, WM_UNIAPP_QUERY)), "found answered 7");
    EXPECT_FALSE(MarkerWindow::send(otherLongTitle, WM_UNIAPP_QUERY).found);

    // Another prefix (another test run) does not see it.
    env.setVariable("VELMAR_IPC_PREFIX", env.ipcPrefix() + "other.");
    // The marker was bound under the old prefix, so the name computed now differs and nothing is
    // found.
    EXPECT_FALSE(MarkerWindow::send(longTitle, WM_UNIAPP_QUERY).found);
}

// A child running as an unprivileged account connects to the owner's name through sendTo; the test
// expects it to find the name but get no answer, and the handler must never run.
TEST(MarkerWindow, AnotherAccountIsNotAnswered)
{
    // Switching to another account needs root; when unprivilegedAccount has none to give, the test
    // is skipped.
    const auto account = ForkedChild::unprivilegedAccount();
    if (!account) {
        GTEST_SKIP() << "a second account needs root";
    }
    TempGatewayEnv env;
    std::atomic<int> handled{0};
    MarkerWindow marker;
    ASSERT_EQ(marker.create(kTitle,
                            [&](std::uint32_t, std::uint64_t, std::int64_t) -> std::int64_t {
                                ++handled;
                                return 1;
                            }),
              MarkerWindow::CreateResult::Created);
    marker.setMainWindow(0x10042);
    // The child's own uid differs, so it names the owner explicitly; plain send would compute the
    // name for its own account.
    const uid_t owner = geteuid();
    ForkedChild intruder(
        [owner](const ForkedChild::Output& out) {
            out.line(describe(MarkerWindow::sendTo(owner, kTitle, WM_UNIAPP_QUERY)));
            out.line(describe(MarkerWindow::sendTo(owner, kTitle, kEcho, 1, 1)));
            return 0;
        },
        account);
    // Found but unanswered: the name exists, but the marker gives no answer to a process of
    // another account.
    EXPECT_EQ(intruder.readLine(), "found unanswered 0");
    EXPECT_EQ(intruder.readLine(), "found unanswered 0");
    EXPECT_EQ(intruder.wait(), 0);
    EXPECT_EQ(handled.load(), 0);
    // The marker still serves its own account afterwards.
    EXPECT_EQ(describe(MarkerWindow::send(kTitle, WM_UNIAPP_QUERY)), "found answered 65602");
}

// Another account binds the name computed for uid 4242 before any process of 4242 runs; the test
// expects that process neither to trust the replies nor to take the socket for a running instance.
TEST(MarkerWindow, SenderDoesNotTrustAMarkerOfAnotherAccount)
{
    const auto account = ForkedChild::unprivilegedAccount();
    if (!account) {
        GTEST_SKIP() << "a second account needs root";
    }
    TempGatewayEnv env;
    // Another account binds the name that belongs to `victim` and answers everything.
    const ForkedChild::Account victim{4242, 4242};
    ForkedChild squatter(
        [victim](const ForkedChild::Output& out) {
            const std::string name = MarkerWindow::socketName(victim.uid, kTitle);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // sun_path[0] stays zero from the value initialisation, which puts the name in Linux's
            // abstract namespace; the length passed to bind counts that byte plus the name, with
            // no terminator.
            std::memcpy(address.sun_path + 1, name.data(), name.size());
            const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
            if (bind(fd, reinterpret_cast<sockaddr*>(&address),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) != 0 ||
                listen(fd, 4) != 0) {
                return 1;
            }
            out.line("listening");
            // Answers 99 to every request and never returns, so this child does not exit on its
            // own.
            for (;;) {
                const int connection = accept(fd, nullptr, nullptr);
                char request[64];
                recv(connection, request, sizeof request, 0);
                const std::int64_t answer = 99;
                send(connection, &answer, sizeof answer, MSG_NOSIGNAL);
                close(connection);
            }
        },
        account);
    // Waiting for this line ensures the name is bound before the victim starts.
    ASSERT_EQ(squatter.readLine(), "listening");
    ForkedChild victimProcess(
        [](const ForkedChild::Output& out) {
            out.line(describe(MarkerWindow::send(kTitle, WM_UNIAPP_QUERY)));
            // Not another instance: the victim runs without its marker, and learns whose the name is.
            MarkerWindow own;
            const auto created = own.create(kTitle);
            out.line(describe(created) + " by " + std::to_string(own.holder()));
            return 0;
        },
        victim);
    // The socket answers 99, yet the reply counts as not found because the name is held by another
    // account.
    EXPECT_EQ(victimProcess.readLine(), "not found unanswered 0");
    // holder() gives the uid that holds the name, which must be the squatter's account.
    EXPECT_EQ(victimProcess.readLine(), "squatted by " + std::to_string(account->uid));
    EXPECT_EQ(victimProcess.wait(), 0);
}

// Four threads send kEcho and check that each reply carries their own wParam, while the main
// thread changes the stored handle 100 times and queries after each change; no reply may be lost
// or crossed.
TEST(MarkerWindowThreads, QueriesWhileTheHandleChangesAndTheMarkerGoes)
{
    TempGatewayEnv env;
    MarkerWindow marker;
    ASSERT_EQ(marker.create(kTitle, [](std::uint32_t, std::uint64_t wParam, std::int64_t) {
        return static_cast<std::int64_t>(wParam);
    }), MarkerWindow::CreateResult::Created);
    std::atomic<bool> failed{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // t * 1000 + i keeps every value unique across threads (thread 2, round 7 sends
                // 2007), so a reply meant for another sender would not match.
                const auto reply = MarkerWindow::send(kTitle, kEcho, static_cast<std::uint64_t>(t * 1000 + i));
                if (!reply.answered || reply.result != t * 1000 + i) {
                    failed = true;
                }
            }
        });
    }
    for (std::int64_t h = 1; h <= 100; ++h) {
        marker.setMainWindow(h);
        const auto reply = MarkerWindow::send(kTitle, WM_UNIAPP_QUERY);
        // Changes and queries both come from this thread, so each query must see the handle just
        // set, whatever the echo traffic.
        EXPECT_EQ(reply.result, h);
    }
    for (auto& s : senders) {
        s.join();
    }
    EXPECT_FALSE(failed.load());
    // Destroyed only after every sender has joined; from then on the name must be gone.
    marker.destroy();
    EXPECT_FALSE(MarkerWindow::send(kTitle, WM_UNIAPP_QUERY).found);
}

} // namespace
