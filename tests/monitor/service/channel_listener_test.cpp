// The channel listener and the state listeners behind it, over real sockets on 127.0.0.1: what is
// dispatched of a channel's records, and who may report at all.

#include "monitor/service/manager/TolvaneMgr.h"
#include "monitor/service/channels/TolvaneObj.h"
#include "support/LocalPorts.h"
#include "support/LogCapture.h"
#include "support/StrangerConnection.h"
#include "support/WaitUntil.h"
#include "support/monitor/ManagerRig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace monitor;
using namespace std::chrono_literals;
using testsupport::waitUntil;
using vt_test::FakeChannelScript;
using vt_test::ManagerRig;
using vt_test::stateMessage;

namespace {

std::string recordBytes(const GATEMONMSG& record)
{
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// A channel's end of a state connection, written byte by byte as the test says.
class ChannelEnd {
public:
    explicit ChannelEnd(int port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(m_fd);
            m_fd = -1;
        }
        const int on = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~ChannelEnd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool connected() const { return m_fd >= 0; }
    bool write(const std::string& bytes) const
    {
        return send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    bool write(const GATEMONMSG& record) const { return write(recordBytes(record)); }
    // The listener closed its end.
    bool closedByListener(std::chrono::milliseconds within) const
    {
        pollfd waiting{m_fd, POLLIN, 0};
        char byte;
        return poll(&waiting, 1, static_cast<int>(within.count())) > 0 && recv(m_fd, &byte, 1, 0) <= 0;
    }
    void shut()
    {
        close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// A manager in the window form with channels 3 and 5, listening at a free MonitorPort; its dispatches
// are read from its state queue.
class ChannelListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_port = testsupport::FreeLocalPort();
        writeChannels({{3, 6006}, {5, 6008}});
    }

    // The configuration with these channels (account, SIP port), each of user "user<account>".
    void writeChannels(const std::vector<std::pair<int, int>>& channels)
    {
        vt_test::GatewayConfigWriter config;
        config.general()
            .set("TraceLog", "info warning error")
            .set("MonitorPort", m_port)
            .set("ServicePort", testsupport::FreeLocalPort())
            .set("MasterPort", testsupport::FreeLocalPort());
        int section = 0;
        for (const auto& [account, port] : channels)
            ManagerRig::writeChannel(config, section++, account, "user" + std::to_string(account), port);
        m_rig.writeConfig(config);
    }

    CTolvaneMgr& start()
    {
        CTolvaneMgr& manager = m_rig.make(false);
        manager.attachWindow(nullptr, &m_rig.stateQueue);
        EXPECT_TRUE(manager.init(false));
        EXPECT_EQ(manager.channelListenerPort(), m_port);
        return manager;
    }

    // The skypeState of every dispatched record of `channel`, in order.
    std::vector<std::uint32_t> dispatched(int channel) const
    {
        std::vector<std::uint32_t> states;
        for (const GATEMONMSG& message : m_rig.stateQueue.messages()) {
            if (message.channel == channel)
                states.push_back(std::uint32_t{message.skypeState}); // a copy: the field is packed
        }
        return states;
    }
    bool dispatchedCount(int channel, std::size_t count) const
    {
        return waitUntil([&] { return dispatched(channel).size() >= count; }, 10s);
    }

    ManagerRig m_rig;
    int m_port = 0;
};

TEST_F(ChannelListenerTest, FirstRecordOnlyNamesTheChannelAndLaterOnesAreDispatched)
{
    start();
    ChannelEnd channel(m_port);
    ASSERT_TRUE(channel.connected());
    ASSERT_TRUE(channel.write(stateMessage(3, GMS_SIP_CONNECTING, GMS_INITIALIZING)));
    ASSERT_TRUE(waitUntil([&] { return m_rig.manager->findChannel(3)->hasStateListener(); }, 10s));
    ASSERT_TRUE(channel.write(stateMessage(3, GMS_SIP_REGISTERED, GMS_ATTACHING)));
    ASSERT_TRUE(dispatchedCount(3, 1));
    EXPECT_EQ(dispatched(3), std::vector<std::uint32_t>{GMS_ATTACHING});
}

struct SplitCase {
    const char* name;
    std::vector<std::size_t> writes; // sizes of the writes that carry two records after the first one
};

class ChannelListenerSplits : public ChannelListenerTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(ChannelListenerSplits, RecordsInAnyPortionsAllApplyInOrder)
{
    start();
    ChannelEnd channel(m_port);
    ASSERT_TRUE(channel.write(stateMessage(3, GMS_SIP_CONNECTING, GMS_INITIALIZING)));
    const std::string stream = recordBytes(stateMessage(3, GMS_SIP_REGISTERED, GMS_ATTACHING)) +
                               recordBytes(stateMessage(3, GMS_SIP_REGISTERED, GMS_LOGGED_IN | GMS_FLAG_ONLINE, "u3"));
    std::size_t offset = 0;
    for (const std::size_t size : GetParam().writes) {
        ASSERT_TRUE(channel.write(stream.substr(offset, size)));
        offset += size;
        // Each portion its own read.
        std::this_thread::sleep_for(30ms);
    }
    ASSERT_EQ(offset, stream.size());
    ASSERT_TRUE(dispatchedCount(3, 2));
    EXPECT_EQ(dispatched(3), (std::vector<std::uint32_t>{GMS_ATTACHING, GMS_LOGGED_IN | GMS_FLAG_ONLINE}));
}

INSTANTIATE_TEST_SUITE_P(Portions, ChannelListenerSplits,
                         ::testing::Values(SplitCase{"OneThen93", {1, 93, 94}}, SplitCase{"ThirtyThen64", {30, 64, 94}},
                                           SplitCase{"TwoRecordsInOneWrite", {188}},
                                           SplitCase{"RecordAndAHalfThenTheRest", {141, 47}}),
                         [](const ::testing::TestParamInfo<SplitCase>& split) { return std::string(split.param.name); });

TEST_F(ChannelListenerTest, SecondConnectionOfAChannelReplacesTheFirst)
{
    start();
    ChannelEnd first(m_port);
    ASSERT_TRUE(first.write(stateMessage(3, GMS_SIP_CONNECTING, GMS_INITIALIZING)));
    ASSERT_TRUE(first.write(stateMessage(3, GMS_SIP_REGISTERED, GMS_ATTACHING)));
    ASSERT_TRUE(dispatchedCount(3, 1));

    ChannelEnd second(m_port);
    ASSERT_TRUE(second.write(stateMessage(3, GMS_SIP_CONNECTING, GMS_INITIALIZING)));
    EXPECT_TRUE(first.closedByListener(10s));
    ASSERT_TRUE(second.write(stateMessage(3, GMS_SIP_REGISTERED, GMS_ON_HOOK | GMS_FLAG_ONLINE, "u3")));
    ASSERT_TRUE(dispatchedCount(3, 2));
    // The replaced connection's end is no stop of the channel.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(dispatched(3), (std::vector<std::uint32_t>{GMS_ATTACHING, GMS_ON_HOOK | GMS_FLAG_ONLINE}));
}

TEST_F(ChannelListenerTest, ChannelThatClosesItsConnectionIsReportedStoppedAndWithdrawn)
{
    FakeChannelScript configured;
    configured.skypeUser = "u3";
    m_rig.processes.script(3, configured);
    CTolvaneMgr& manager = start();
    ChannelEnd channel(m_port);
    ASSERT_TRUE(channel.write(stateMessage(3, GMS_SIP_CONNECTING, GMS_INITIALIZING)));
    ASSERT_TRUE(channel.write(stateMessage(3, GMS_SIP_REGISTERED, GMS_LOGGED_IN | GMS_FLAG_ONLINE, "u3")));
    ASSERT_TRUE(dispatchedCount(3, 1));
    channel.shut();
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto messages = m_rig.stateQueue.messages();
            return !messages.empty() && messages.back().sipState == GMS_CHANNEL_STOPPED;
        },
        10s));
    const std::vector<GATEMONMSG> messages = m_rig.stateQueue.messages();
    ASSERT_FALSE(messages.empty());
    const GATEMONMSG stopped = messages.back();
    // Copies: the record's fields are packed.
    EXPECT_EQ(int{stopped.channel}, 3);
    EXPECT_EQ(std::uint32_t{stopped.skypeState}, 0u);
    EXPECT_EQ(m_rig.slaveList.entries(), (std::vector<std::string>{"+u3", "-u3"}));
    EXPECT_TRUE(manager.findChannel(3)->loggedIn());
}

TEST_F(ChannelListenerTest, LoggedInIsLoggedOnceAndTheFirstPendingAuthorizationConfirms)
{
    vt_test::LogCapture log;
    CTolvaneMgr& manager = start();
    const auto channel3 = manager.findChannel(3);
    ChannelEnd channel(m_port);
    ASSERT_TRUE(channel.write(stateMessage(3, GMS_SIP_CONNECTING, GMS_PENDING_AUTHORIZATION)));
    ASSERT_TRUE(waitUntil([&] { return channel3->hasStateListener(); }, 10s));
    // The first record names the channel only: it confirms nothing.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(channel3->confirmationEvent().isSet());
    ASSERT_TRUE(channel.write(stateMessage(3, GMS_SIP_CONNECTING, GMS_PENDING_AUTHORIZATION)));
    EXPECT_TRUE(channel3->confirmationEvent().waitFor(10s));
    ASSERT_TRUE(channel.write(stateMessage(3, GMS_SIP_REGISTERED, GMS_LOGGED_IN | GMS_FLAG_ONLINE, "skype.three")));
    ASSERT_TRUE(channel.write(stateMessage(3, GMS_SIP_REGISTERED, GMS_LOGGED_IN | GMS_FLAG_AWAY, "skype.three")));
    ASSERT_TRUE(dispatchedCount(3, 3));
    EXPECT_TRUE(channel3->loggedIn());
    const auto infos = log.messages("Info");
    EXPECT_EQ(std::count(infos.begin(), infos.end(), "Skype user [skype.three] for channel [user3] has logged in"), 1);
}

TEST_F(ChannelListenerTest, RecordsNamingAnotherChannelAreDropped)
{
    start();
    ChannelEnd channel(m_port);
    ASSERT_TRUE(channel.write(stateMessage(3, GMS_SIP_CONNECTING, GMS_INITIALIZING)));
    ASSERT_TRUE(channel.write(stateMessage(5, GMS_SIP_REGISTERED, GMS_ACCESS_DENIED)));
    ASSERT_TRUE(channel.write(stateMessage(3, GMS_SIP_REGISTERED, GMS_ATTACHING)));
    ASSERT_TRUE(dispatchedCount(3, 1));
    EXPECT_TRUE(dispatched(5).empty());
    EXPECT_FALSE(m_rig.manager->findChannel(5)->disabled());
}

TEST_F(ChannelListenerTest, ConnectionsThatNameNoChannelOrSayNothingAreClosed)
{
    start();
    ChannelEnd unknown(m_port);
    ASSERT_TRUE(unknown.write(stateMessage(42, GMS_SIP_CONNECTING, GMS_INITIALIZING)));
    EXPECT_TRUE(unknown.closedByListener(10s));
    ChannelEnd partial(m_port);
    ASSERT_TRUE(partial.write(recordBytes(stateMessage(3, GMS_SIP_CONNECTING, GMS_INITIALIZING)).substr(0, 50)));
    EXPECT_TRUE(partial.closedByListener(10s));
    EXPECT_FALSE(m_rig.manager->findChannel(3)->hasStateListener());
}

// A channel waits at most 1 s for its connect: three that connect while the listener waits for the first
// one's first record all get in.
TEST_F(ChannelListenerTest, ChannelsConnectingAtOnceAreAllTakenInTime)
{
    start();
    std::vector<std::unique_ptr<ChannelEnd>> ends;
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        ends.push_back(std::make_unique<ChannelEnd>(m_port));
        ASSERT_TRUE(ends.back()->connected());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
}

// A connection that says nothing keeps its place for its first record's time but holds back no other:
// a channel connecting behind ten silent ones is placed while they all still wait. Taken one at a time,
// each silent one would hold the listener for its whole wait, the channel's connection unaccepted.
TEST_F(ChannelListenerTest, SilentConnectionsHoldBackNoChannelBehindThem)
{
    start();
    std::vector<std::unique_ptr<ChannelEnd>> silent;
    for (int i = 0; i < 10; ++i) {
        silent.push_back(std::make_unique<ChannelEnd>(m_port));
        ASSERT_TRUE(silent.back()->connected());
    }
    ChannelEnd channel(m_port);
    ASSERT_TRUE(channel.write(stateMessage(3, GMS_SIP_CONNECTING, GMS_INITIALIZING)));
    ASSERT_TRUE(waitUntil([&] { return m_rig.manager->findChannel(3)->hasStateListener(); }, 10s));
    EXPECT_FALSE(silent.back()->closedByListener(0ms));
    for (const auto& end : silent)
        EXPECT_TRUE(end->closedByListener(10s));
}

TEST_F(ChannelListenerTest, ConnectionOfAnotherAccountIsClosedUnread)
{
    if (!StrangerConnection::available())
        GTEST_SKIP() << "a second account needs root";
    vt_test::LogCapture log;
    start();
    StrangerConnection stranger(m_port, recordBytes(stateMessage(3, GMS_SIP_CONNECTING, GMS_INITIALIZING)) +
                                            recordBytes(stateMessage(3, GMS_SIP_REGISTERED, GMS_ACCESS_DENIED)));
    ASSERT_TRUE(stranger.connected());
    EXPECT_EQ(stranger.outcome(), "closed");
    EXPECT_FALSE(m_rig.manager->findChannel(3)->hasStateListener());
    EXPECT_TRUE(dispatched(3).empty());
    const auto account = ForkedChild::unprivilegedAccount();
    const auto warnings = log.messages("Warning");
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "Channel listener refused a connection of user " + std::to_string(account->uid)),
              warnings.end());
}

TEST_F(ChannelListenerTest, ChannelAccountReportsOnlyForItsOwnChannel)
{
    const auto account = ForkedChild::unprivilegedAccount();
    if (!account)
        GTEST_SKIP() << "a second account needs root";
    FakeChannelScript script;
    script.uid = account->uid;
    m_rig.processes.script(3, script);
    start();
    {
        StrangerConnection asOther(m_port, recordBytes(stateMessage(5, GMS_SIP_CONNECTING, GMS_INITIALIZING)));
        EXPECT_EQ(asOther.outcome(), "closed");
        EXPECT_FALSE(m_rig.manager->findChannel(5)->hasStateListener());
    }
    StrangerConnection asItself(m_port, recordBytes(stateMessage(3, GMS_SIP_CONNECTING, GMS_INITIALIZING)) +
                                            recordBytes(stateMessage(3, GMS_SIP_REGISTERED, GMS_ATTACHING)));
    ASSERT_TRUE(asItself.connected());
    EXPECT_TRUE(dispatchedCount(3, 1));
    EXPECT_EQ(dispatched(3), std::vector<std::uint32_t>{GMS_ATTACHING});
}

// The slave list names only the user the channel's account was configured with, whatever the channel says.
TEST_F(ChannelListenerTest, ChannelAccountCannotListAnotherSkypeUser)
{
    const auto account = ForkedChild::unprivilegedAccount();
    if (!account)
        GTEST_SKIP() << "a second account needs root";
    FakeChannelScript script;
    script.uid = account->uid;
    script.skypeUser = "u3";
    m_rig.processes.script(3, script);
    start();
    StrangerConnection asItself(
        m_port, recordBytes(stateMessage(3, GMS_SIP_CONNECTING, GMS_INITIALIZING)) +
                    recordBytes(stateMessage(3, GMS_SIP_REGISTERED, GMS_LOGGED_IN | GMS_FLAG_ONLINE, "master.user")) +
                    recordBytes(stateMessage(3, 0, 0, "master.user")) +
                    recordBytes(stateMessage(3, GMS_SIP_REGISTERED, GMS_ON_HOOK | GMS_FLAG_ONLINE, "u3")));
    ASSERT_TRUE(asItself.connected());
    ASSERT_TRUE(dispatchedCount(3, 3));
    // The stranger's end closes after its records: the configured user is withdrawn again, and nobody else was
    // ever listed.
    ASSERT_TRUE(waitUntil([&] { return m_rig.slaveList.entries().size() >= 2; }, 10s));
    EXPECT_EQ(m_rig.slaveList.entries(), (std::vector<std::string>{"+u3", "-u3"}));
    EXPECT_EQ(m_rig.manager->findChannel(3)->configuredSkypeUser(), "u3");
}

TEST_F(ChannelListenerTest, RestartedServicesListenAgainAndShutdownStopsListening)
{
    CTolvaneMgr& manager = start();
    manager.restartServices();
    EXPECT_EQ(manager.channelListenerPort(), m_port);
    ChannelEnd channel(m_port);
    ASSERT_TRUE(channel.write(stateMessage(3, GMS_SIP_CONNECTING, GMS_INITIALIZING)));
    ASSERT_TRUE(channel.write(stateMessage(3, GMS_SIP_REGISTERED, GMS_ATTACHING)));
    ASSERT_TRUE(dispatchedCount(3, 1));
    manager.shutdown();
    EXPECT_EQ(manager.channelListenerPort(), 0);
    EXPECT_FALSE(ChannelEnd(m_port).connected());
    manager.shutdown();
}

} // namespace

namespace {

// A forced stop inside a dispatch releases the channel's listener on that listener's own thread.
class ReleasingQueue final : public monitor::IStateMessageSink {
public:
    explicit ReleasingQueue(CTolvaneMgr& manager) : m_manager(manager) {}
    void queueStateMessage(const GATEMONMSG& message) override
    {
        // The reachability checkers report too, for no channel.
        if (message.channel < 0)
            return;
        if ((message.skypeState & GMS_CODE_MASK) == GMS_ACCESS_DENIED) {
            m_manager.findChannel(message.channel)->detachStateListener();
            ++m_released;
        }
        ++m_seen;
    }
    std::atomic<int> m_released{0};
    std::atomic<int> m_seen{0};

private:
    CTolvaneMgr& m_manager;
};

// The thread-heavy cases, which the ThreadSanitizer build runs.
class ChannelListenerThreads : public ChannelListenerTest {};

TEST_F(ChannelListenerThreads, ListenerReleasedInsideItsOwnDispatchEndsByItself)
{
    CTolvaneMgr& manager = start();
    ReleasingQueue queue(manager);
    manager.attachWindow(nullptr, &queue);
    ChannelEnd channel(m_port);
    ASSERT_TRUE(channel.write(stateMessage(3, GMS_SIP_CONNECTING, GMS_INITIALIZING)));
    ASSERT_TRUE(waitUntil([&] { return manager.findChannel(3)->hasStateListener(); }, 10s));
    // Two records in one write: the second is not dispatched once the first released the listener.
    ASSERT_TRUE(channel.write(recordBytes(stateMessage(3, GMS_SIP_REGISTERED, GMS_ACCESS_DENIED)) +
                              recordBytes(stateMessage(3, GMS_SIP_REGISTERED, GMS_ATTACHING))));
    EXPECT_TRUE(channel.closedByListener(10s));
    EXPECT_FALSE(manager.findChannel(3)->hasStateListener());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(queue.m_released.load(), 1);
    // Neither the second record nor a stop report of the released connection.
    EXPECT_EQ(queue.m_seen.load(), 1);

    // The channel takes a new connection as before.
    ChannelEnd again(m_port);
    ASSERT_TRUE(again.write(stateMessage(3, GMS_SIP_CONNECTING, GMS_INITIALIZING)));
    ASSERT_TRUE(again.write(stateMessage(3, GMS_SIP_REGISTERED, GMS_ATTACHING)));
    EXPECT_TRUE(waitUntil([&] { return queue.m_seen.load() == 2; }, 10s));
    manager.attachWindow(nullptr, nullptr);
}

} // namespace

namespace {

// Thirty channels, each with its connection: the state reader serves them all on one thread.
class ManyChannelsListenerThreads : public ChannelListenerTest {
protected:
    static constexpr int kChannels = 30;

    void SetUp() override
    {
        m_port = testsupport::FreeLocalPort();
        std::vector<std::pair<int, int>> channels;
        for (int number = 1; number <= kChannels; ++number)
            channels.emplace_back(number, 6000 + 2 * number);
        writeChannels(channels);
    }

    // Every channel connected and named, its listener in place.
    void connectAll(CTolvaneMgr& manager)
    {
        for (int number = 1; number <= kChannels; ++number) {
            m_ends.push_back(std::make_unique<ChannelEnd>(m_port));
            ASSERT_TRUE(m_ends.back()->write(stateMessage(number, GMS_SIP_CONNECTING, GMS_INITIALIZING)));
        }
        for (int number = 1; number <= kChannels; ++number)
            ASSERT_TRUE(waitUntil([&] { return manager.findChannel(number)->hasStateListener(); }, 10s)) << number;
    }
    ChannelEnd& end(int number) { return *m_ends[static_cast<std::size_t>(number - 1)]; }

    // The sipState of every dispatched record of `channel`, in order.
    std::vector<std::int32_t> sipStates(int channel) const
    {
        std::vector<std::int32_t> states;
        for (const GATEMONMSG& message : m_rig.stateQueue.messages()) {
            if (message.channel == channel)
                states.push_back(std::int32_t{message.sipState});
        }
        return states;
    }

    std::vector<std::unique_ptr<ChannelEnd>> m_ends;
};

// Records of every channel written together, some whole and some split across writes: each channel's
// records all reach the dispatcher, in the order sent, none under another channel.
TEST_F(ManyChannelsListenerThreads, RecordsOfAllChannelsComingTogetherAllApplyInOrder)
{
    CTolvaneMgr& manager = start();
    connectAll(manager);
    ASSERT_FALSE(HasFatalFailure());
    constexpr int kRecords = 20;
    std::vector<std::int32_t> sent;
    for (int record = 0; record < kRecords; ++record) {
        sent.push_back(1000 + record);
        for (int number = 1; number <= kChannels; ++number) {
            const std::string bytes = recordBytes(stateMessage(number, 1000 + record, GMS_ON_HOOK | GMS_FLAG_ONLINE));
            if (number % 3 == 0) {
                ASSERT_TRUE(end(number).write(bytes.substr(0, 40)));
                ASSERT_TRUE(end(number).write(bytes.substr(40)));
            } else {
                ASSERT_TRUE(end(number).write(bytes));
            }
        }
    }
    for (int number = 1; number <= kChannels; ++number) {
        ASSERT_TRUE(waitUntil([&] { return sipStates(number).size() >= kRecords; }, 10s)) << number;
        EXPECT_EQ(sipStates(number), sent) << number;
    }
}

// Amid the others' records, channels that close their connection are each reported stopped once, channels
// that connect again are not reported stopped at all, and every channel's records still come afterwards.
TEST_F(ManyChannelsListenerThreads, ClosedAndReplacedConnectionsAmongManyAreToldApart)
{
    CTolvaneMgr& manager = start();
    connectAll(manager);
    ASSERT_FALSE(HasFatalFailure());
    const auto closes = [](int number) { return number % 6 == 1; };
    const auto reconnects = [](int number) { return number % 6 == 2; };
    for (int number = 1; number <= kChannels; ++number) {
        if (!closes(number)) {
            ASSERT_TRUE(end(number).write(stateMessage(number, 1000, GMS_ON_HOOK | GMS_FLAG_ONLINE)));
        }
    }
    // What a connection still holds when it is replaced is not read.
    for (int number = 1; number <= kChannels; ++number) {
        if (!closes(number)) {
            ASSERT_TRUE(waitUntil([&] { return !sipStates(number).empty(); }, 10s)) << number;
        }
    }
    std::map<int, std::unique_ptr<ChannelEnd>> replacements;
    for (int number = 1; number <= kChannels; ++number) {
        if (closes(number)) {
            end(number).shut();
        } else if (reconnects(number)) {
            replacements[number] = std::make_unique<ChannelEnd>(m_port);
            ASSERT_TRUE(replacements[number]->write(stateMessage(number, GMS_SIP_CONNECTING, GMS_INITIALIZING)));
        } else {
            ASSERT_TRUE(end(number).write(stateMessage(number, 1001, GMS_ON_HOOK | GMS_FLAG_ONLINE)));
        }
    }
    // A replaced connection ends once its replacement's first record has come; the replacement reports.
    for (const auto& [number, replacement] : replacements) {
        EXPECT_TRUE(end(number).closedByListener(10s)) << number;
        ASSERT_TRUE(replacement->write(stateMessage(number, 1001, GMS_ON_HOOK | GMS_FLAG_ONLINE)));
    }
    for (int number = 1; number <= kChannels; ++number) {
        const std::size_t expected = closes(number) ? 1 : 2;
        ASSERT_TRUE(waitUntil([&] { return sipStates(number).size() >= expected; }, 10s)) << number;
    }
    std::this_thread::sleep_for(200ms);
    for (int number = 1; number <= kChannels; ++number) {
        if (closes(number))
            EXPECT_EQ(sipStates(number), std::vector<std::int32_t>{GMS_CHANNEL_STOPPED}) << number;
        else
            EXPECT_EQ(sipStates(number), (std::vector<std::int32_t>{1000, 1001})) << number;
    }
}

// A channel's listener released on another thread while that channel floods records: once the release has
// returned nothing of the channel is dispatched any more, and its connection is closed.
TEST_F(ManyChannelsListenerThreads, NoRecordOfAChannelAfterItsListenerWasReleased)
{
    CTolvaneMgr& manager = start();
    connectAll(manager);
    ASSERT_FALSE(HasFatalFailure());
    // Channel 2 writes as fast as it can, until its connection is closed.
    std::thread flood([&] {
        for (std::int32_t sip = 1000;; ++sip) {
            if (!end(2).write(stateMessage(2, sip, GMS_ON_HOOK | GMS_FLAG_ONLINE)))
                return;
        }
    });
    ASSERT_TRUE(waitUntil([&] { return sipStates(2).size() >= 50; }, 10s));
    manager.findChannel(2)->detachStateListener();
    const std::size_t atRelease = sipStates(2).size();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sipStates(2).size(), atRelease);
    flood.join();
    // The other channels' records still come.
    ASSERT_TRUE(end(3).write(stateMessage(3, 1000, GMS_ON_HOOK | GMS_FLAG_ONLINE)));
    EXPECT_TRUE(waitUntil([&] { return !sipStates(3).empty(); }, 10s));
}

} // namespace
