// The master notifier against real listeners on 127.0.0.1: what it sends, to whom, and how it behaves
// towards a master that stops reading or restarts.

#include "channel/state/SkypeAccInfo.h"
#include "monitor/service/listeners/MasterGateNotifier.h"
#include "monitor/service/manager/TolvaneMgr.h"
#include "support/AcceptingListener.h"
#include "support/ForkedChild.h"
#include "support/LocalPorts.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"
#include "support/monitor/ManagerRig.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace monitor;
using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

using Clock = std::chrono::steady_clock;

// Builds a one-line picture of a list, each entry as "+" when registered or "-" when not, followed
// by its name as gateMonText renders it, separated by single spaces; for entries
// {true,"a"},{false,"b"} the result is "+a -b", and an empty list gives an empty string.
std::string describeList(const std::vector<SKYPEACCINFO>& list)
{
    std::string text;
    for (const SKYPEACCINFO& entry : list)
        text += (text.empty() ? "" : " ") + std::string(entry.registered ? "+" : "-") + gateMonText(entry.skypeName);
    return text;
}

// A master channel's listening socket, which takes each connection at once as the master's listener does;
// the test reads them in turn.
class MasterEnd {
public:
    // `receiveBuffer` > 0: the smallest buffer, for a master that never reads.
    explicit MasterEnd(int port, int receiveBuffer = 0)
    {
        int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        // SO_REUSEADDR lets a new MasterEnd bind the same port right after an earlier one on it
        // was destroyed, as the restart test needs.
        setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Set on the listening socket before listen so accepted connections start with it; the
        // kernel raises a value of 1 to its minimum buffer.
        if (receiveBuffer > 0)
            setsockopt(listening, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // On a failed bind or listen the socket is closed and -1 is handed on, so listening()
        // reports false.
        if (bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(listening, SOMAXCONN) != 0) {
            close(listening);
            listening = -1;
        }
        m_listening = listening >= 0;
        // The listening descriptor goes to AcceptingListener, which takes connections as they
        // arrive; the destructor here closes only the current connection.
        m_listener = std::make_unique<vt_test::AcceptingListener>(listening);
    }
    ~MasterEnd()
    {
        if (m_connection >= 0)
            close(m_connection);
    }
    bool listening() const { return m_listening; }

    // A connection waits to be read.
    bool pending(std::chrono::milliseconds within) const
    {
        // Polls the listener every 5 ms until a connection is waiting or `within` has passed.
        return waitUntil([this] { return m_listener->pending(); }, within, 5ms);
    }
    // Reads the next connection in place of the current one.
    bool accept(std::chrono::milliseconds within)
    {
        // A negative result means nothing arrived in time; the current connection is then kept.
        const int next = m_listener->next(within);
        if (next < 0)
            return false;
        // Each accept replaces the connection, so the earlier one is closed here rather than
        // leaked.
        if (m_connection >= 0)
            close(m_connection);
        m_connection = next;
        return true;
    }
    // Every byte that comes within `span`.
    std::string read(std::chrono::milliseconds span) const
    {
        std::string bytes;
        const auto end = Clock::now() + span;
        // Keeps reading until the span is over, not until the first bytes, so one call can gather
        // several cycles; a poll that times out or is interrupted only rechecks the deadline, and
        // with no connection (-1) poll ignores the descriptor and an empty string comes back after
        // the span.
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0)
                return bytes;
            pollfd waiting{m_connection, POLLIN, 0};
            if (poll(&waiting, 1, static_cast<int>(left)) <= 0)
                continue;
            char chunk[4096];
            const ssize_t got = recv(m_connection, chunk, sizeof chunk, 0);
            // Zero means the peer closed, a negative value an error; either way what arrived so
            // far is returned.
            if (got <= 0)
                return bytes;
            bytes.append(chunk, static_cast<std::size_t>(got));
        }
    }

private:
    std::unique_ptr<vt_test::AcceptingListener> m_listener;
    bool m_listening = false;
    int m_connection = -1;
};

// Copies the bytes into records, dropping a trailing partial one: the tests take a record as 44
// bytes, so 100 bytes give 2 records and 12 bytes are ignored.
std::vector<SKYPEACCINFO> recordsOf(const std::string& bytes)
{
    std::vector<SKYPEACCINFO> records(bytes.size() / sizeof(SKYPEACCINFO));
    std::memcpy(records.data(), bytes.data(), records.size() * sizeof(SKYPEACCINFO));
    return records;
}

// An account id that matches no listener's owner; the owner test shows a listener of another
// account is then refused.
uid_t noMaster() { return static_cast<uid_t>(-1); }

// Names match without case: the first spelling seen is kept while the state comes from the latest
// update, so Chan07 then chan07(false) gives "-Chan07".
TEST(MasterGateNotifier, OneEntryPerNameWithoutCaseInOrderOfFirstAppearance)
{
    CMasterGateNotifier notifier;
    notifier.update(makeSkypeAccInfo(true, "Chan07"));
    notifier.update(makeSkypeAccInfo(true, "chan09"));
    notifier.update(makeSkypeAccInfo(false, "chan07"));
    notifier.update(makeSkypeAccInfo(true, "CHAN09"));
    notifier.update(makeSkypeAccInfo(false, "chan11"));
    EXPECT_EQ(describeList(notifier.entries()), "-Chan07 +chan09 -chan11");
}

// Odd i are registered, giving +user1 -user2 +user3 -user4 +user5; five 44-byte records make the
// 220 bytes a cycle.
TEST(MasterGateNotifier, EveryCycleSendsTheWholeListOfFiveEntries)
{
    const int port = testsupport::FreeLocalPort();
    MasterEnd master(port);
    ASSERT_TRUE(master.listening());
    vt_test::LogCapture log;
    CMasterGateNotifier notifier;
    for (int i = 1; i <= 5; ++i)
        notifier.update(makeSkypeAccInfo(i % 2 == 1, "user" + std::to_string(i)));
    ASSERT_TRUE(notifier.start(port, noMaster));
    ASSERT_TRUE(master.accept(10s));
    const std::string bytes = master.read(1100ms);
    // About five cycles, each the whole list: 220 bytes.
    ASSERT_EQ(bytes.size() % 220, 0u);
    // The three-to-seven bounds leave room for scheduling jitter around the expected cycle count.
    EXPECT_GE(bytes.size() / 220, 3u);
    EXPECT_LE(bytes.size() / 220, 7u);
    const auto records = recordsOf(bytes);
    // Checks each group of five records on its own, so every cycle must carry the whole list in
    // order.
    for (std::size_t i = 0; i < records.size(); i += 5)
        EXPECT_EQ(describeList({records.begin() + static_cast<long>(i), records.begin() + static_cast<long>(i) + 5}),
                  "+user1 -user2 +user3 -user4 +user5");
    notifier.stop();
    EXPECT_EQ(notifier.port(), 0);
    const auto infos = log.messages("Info");
    // A single connect message shows the notifier kept one connection across all cycles.
    EXPECT_EQ(std::count(infos.begin(), infos.end(), "Connected master channel on 127.0.0.1:" + std::to_string(port)), 1);
}

TEST(MasterGateNotifier, RestartedMasterCostsOneSilentFailureThenTheNotifierConnectsAgain)
{
    const int port = testsupport::FreeLocalPort();
    vt_test::LogCapture log;
    CMasterGateNotifier notifier;
    notifier.update(makeSkypeAccInfo(true, "user1"));
    auto master = std::make_unique<MasterEnd>(port);
    ASSERT_TRUE(notifier.start(port, noMaster));
    ASSERT_TRUE(master->accept(10s));
    ASSERT_FALSE(master->read(300ms).empty());
    // Destroying the master end closes the accepted connection, so the notifier's next send finds
    // the master gone.
    master.reset();
    // While nobody listens the connects fail silently.
    std::this_thread::sleep_for(500ms);
    master = std::make_unique<MasterEnd>(port);
    ASSERT_TRUE(master->listening());
    ASSERT_TRUE(master->accept(10s));
    // Only the first record of the new connection is checked; a cycle of one entry is 44 bytes.
    EXPECT_EQ(describeList(recordsOf(master->read(300ms).substr(0, 44))), "+user1");
    notifier.stop();
    const auto infos = log.messages("Info");
    EXPECT_EQ(std::count(infos.begin(), infos.end(), "Connected master channel on 127.0.0.1:" + std::to_string(port)), 2);
    // The failure caused by the vanished master logs no error, and the second connect is logged.
    EXPECT_TRUE(log.messages("Error").empty());
}

// The most a TCP socket's send buffer grows to (tcp_wmem's last value).
std::size_t largestSendBuffer()
{
    // Reads tcp_wmem's three values (least, initial, most); if the file can't be opened the 4 MiB
    // default for `most` stands.
    std::ifstream values("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t least = 0;
    std::size_t initial = 0;
    std::size_t most = 4u << 20;
    values >> least >> initial >> most;
    return most;
}

// The master takes nothing: the list is bigger than every buffer, so the first cycle stalls.
TEST(MasterGateNotifierThreads, MasterThatNeverReadsHoldsUpNoUpdateAndIsDroppedAfterASecond)
{
    const int port = testsupport::FreeLocalPort();
    MasterEnd master(port, 1);
    ASSERT_TRUE(master.listening());
    vt_test::LogCapture log;
    CMasterGateNotifier notifier;
    // The list is made larger than the biggest send buffer by 2 MiB, so one cycle can't fit in the
    // buffers; with a 4 MiB maximum that is 6291456 / 44 = 142987 entries.
    const std::size_t entries = (largestSendBuffer() + (2u << 20)) / sizeof(SKYPEACCINFO);
    for (std::size_t i = 0; i < entries; ++i)
        notifier.update(makeSkypeAccInfo(true, "user" + std::to_string(i)));
    ASSERT_TRUE(notifier.start(port, noMaster));
    ASSERT_TRUE(master.accept(10s));
    const auto accepted = Clock::now();

    // Dispatchers on other threads go on all the while: each notes when its updates are done.
    std::atomic<bool> stop{false};
    std::mutex doneLock;
    std::vector<Clock::time_point> done;
    std::vector<std::thread> dispatchers;
    for (int t = 0; t < 3; ++t) {
        // Each thread flips its own name, user0 to user2, already in the list, and notes under the
        // lock when each update returned.
        dispatchers.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                notifier.update(makeSkypeAccInfo(i % 2 == 0, "user" + std::to_string(t)));
                {
                    std::lock_guard lock(doneLock);
                    done.push_back(Clock::now());
                }
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    // The dropped connection is followed by a new one.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Waits for the send error carrying ETIMEDOUT, which marks the stalled master being
            // dropped.
            for (const std::string& error : log.messages("Error"))
                if (error == "Failed to send slave list to master channel, socket error " + std::to_string(ETIMEDOUT))
                    return true;
            return false;
        },
        10s, 10ms));
    // Taken when the error is seen, polled every 10 ms, so slightly after the actual drop.
    const auto dropped = Clock::now();
    // After the drop the notifier connects again, leaving a new connection waiting.
    EXPECT_TRUE(master.pending(5s));
    stop = true;
    for (auto& dispatcher : dispatchers)
        dispatcher.join();
    notifier.stop();

    EXPECT_GE(dropped - accepted, 900ms);
    EXPECT_LT(dropped - accepted, 3s);
    // While the notifier waited on the master (from the first cycle's bytes on to the drop), updates went
    // on: with the send under the list's lock none would finish in that time.
    const auto stalled = accepted + 400ms;
    const auto finishedWhileStalled = std::count_if(done.begin(), done.end(), [&](Clock::time_point at) {
        return at > stalled && at < dropped - 100ms;
    });
    EXPECT_GT(finishedWhileStalled, 10);
}

// `name` becomes the test's suffix, `masterIsTheListenersAccount` picks the uid the notifier is
// given, and `sent` is the expected outcome.
struct OwnerCase {
    const char* name;
    bool masterIsTheListenersAccount;
    bool sent;
};

class MasterGateNotifierOwner : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(MasterGateNotifierOwner, ListOnlyGoesToTheMasterChannelsAccountOrRoot)
{
    // An empty account means the test can't run a second account, so it is skipped.
    const auto account = ForkedChild::unprivilegedAccount();
    if (!account)
        GTEST_SKIP() << "a second account needs root";
    const int port = testsupport::FreeLocalPort();
    // A listener of another account on the master port, which reports what reaches it.
    ForkedChild listener(
        [port](const ForkedChild::Output& out) {
            MasterEnd master(port);
            out.line(master.listening() ? "listening" : "not listening");
            if (!master.accept(5s)) {
                out.line("no connection");
                return 0;
            }
            out.line(std::to_string(master.read(800ms).size()));
            return 0;
        },
        account);
    // Blocks until the child listens, so the notifier's first connect finds the listener.
    ASSERT_EQ(listener.readLine(), "listening");
    vt_test::LogCapture log;
    CMasterGateNotifier notifier;
    notifier.update(makeSkypeAccInfo(true, "user1"));
    const uid_t master = GetParam().masterIsTheListenersAccount ? account->uid : noMaster();
    ASSERT_TRUE(notifier.start(port, [master] { return master; }));
    // Read before stop so the child has finished counting what the notifier sent.
    const std::string received = listener.readLine();
    notifier.stop();
    EXPECT_EQ(listener.wait(), 0);
    if (GetParam().sent) {
        EXPECT_NE(received, "0");
        // A nonzero count of whole 44-byte records shows the list went out.
        EXPECT_EQ(std::stoul(received) % 44, 0u);
    } else {
        // In the refused case the connection is made but nothing is written, and exactly one
        // warning names the listener's uid.
        EXPECT_EQ(received, "0");
        const auto warnings = log.messages("Warning");
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                             "Listener on 127.0.0.1:" + std::to_string(port) +
                                 " is not the master channel's (user " + std::to_string(account->uid) +
                                 "), the slave list is not sent"),
                  1);
    }
}

INSTANTIATE_TEST_SUITE_P(Accounts, MasterGateNotifierOwner,
                         ::testing::Values(OwnerCase{"MasterChannelsAccount", true, true},
                                           OwnerCase{"AnotherAccount", false, false}),
                         [](const ::testing::TestParamInfo<OwnerCase>& owner) { return std::string(owner.param.name); });

TEST(MasterGateNotifier, ManagerFeedsItsNotifierAndKeepsTheListOverARestartOfItsServices)
{
    vt_test::ManagerRig rig;
    const int masterPort = testsupport::FreeLocalPort();
    vt_test::GatewayConfigWriter config;
    config.general()
        .set("TraceLog", "info warning error")
        .set("MonitorPort", testsupport::FreeLocalPort())
        .set("ServicePort", testsupport::FreeLocalPort())
        .set("MasterPort", masterPort);
    vt_test::ManagerRig::writeChannel(config, 0, 3, "user3", 6006);
    rig.writeConfig(config);
    vt_test::FakeChannelScript configured; // the account's files name the user it lists
    configured.skypeUser = "skype3";
    rig.processes.script(3, configured);
    CTolvaneMgr& manager = rig.make(false);
    // The manager's own list, not the rig's recorder.
    manager.attachSlaveList(&manager.masterNotifier());
    // The master listens before the manager is initialised, so a listener is there once the
    // manager's notifier connects.
    MasterEnd master(masterPort);
    ASSERT_TRUE(manager.init(false));
    // Channel 3 logged in and online with name skype3 shows up as "+skype3".
    manager.onStateMessage(vt_test::stateMessage(3, GMS_SIP_REGISTERED, GMS_LOGGED_IN | GMS_FLAG_ONLINE, "skype3"));
    ASSERT_TRUE(master.accept(10s));
    EXPECT_EQ(describeList(recordsOf(master.read(300ms).substr(0, 44))), "+skype3");

    manager.restartServices();
    // The list survives restartServices, and the restarted notifier makes a new connection that
    // replaces the old one.
    EXPECT_EQ(describeList(manager.masterNotifier().entries()), "+skype3");
    ASSERT_TRUE(master.accept(10s));
    manager.onStateMessage(vt_test::stateMessage(3, GMS_SIP_REGISTERED, GMS_TALKING | GMS_FLAG_DND, "skype3"));
    // Reads in 250 ms slices until the last record reads "-skype3", since cycles sent before the
    // update still carry "+skype3".
    EXPECT_TRUE(waitUntil([&] { return describeList(recordsOf(master.read(250ms))).ends_with("-skype3"); }, 10s));
    manager.shutdown();
    // Shutdown leaves the notifier with port 0, as stop does.
    EXPECT_EQ(manager.masterNotifier().port(), 0);
}

} // namespace
