// The master channel's slave list and its listener, with real connections on 127.0.0.1.

#include "channel/state/MasterGateListener.h"
#include "channel/state/SlaveGatesCollection.h"
#include "support/LocalPorts.h"
#include "support/LocalTcp.h"
#include "support/LogCapture.h"
#include "support/StrangerConnection.h"
#include "support/WaitUntil.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::waitUntil;

// The 44 raw bytes of one slave record, exactly as a notifier writes them to the listener's
// socket.
std::string slaveBytes(bool registered, const std::string& name)
{
    const SKYPEACCINFO record = makeSkypeAccInfo(registered, name);
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// Every name not marked busy, comma-joined in the list's own order; an empty exclusion name leaves
// none out.
std::string joinedList(CSlaveGatesCollection& slaves)
{
    std::string text;
    for (const std::string& name : slaves.listExcept(""))
        text += (text.empty() ? "" : ",") + name;
    return text;
}

// Names match without regard to case: the first spelling registered stays and a repeat adds
// nothing. An unregistered record for an unknown name is ignored, and one for a known name removes
// it whatever its case.
TEST(SlaveGatesCollection, KeepsEachNameOnceWithoutCase)
{
    CSlaveGatesCollection slaves;
    slaves.update(makeSkypeAccInfo(true, "Chan07"));
    slaves.update(makeSkypeAccInfo(true, "chan09"));
    slaves.update(makeSkypeAccInfo(true, "CHAN07"));
    slaves.update(makeSkypeAccInfo(false, "chan11"));
    EXPECT_EQ(joinedList(slaves), "Chan07,chan09");
    slaves.update(makeSkypeAccInfo(false, "chan07"));
    EXPECT_EQ(joinedList(slaves), "chan09");
}

// The two notifiers disagree for a moment after each change: the list follows every record, the log only
// what came and went once the list held still for a second.
TEST(SlaveGatesCollection, LogsTheNamesThatCameAndWentOnceTheListHeldStill)
{
    vt_test::LogCapture log;
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    // The collection reads time only through this clock, which starts an hour past its epoch and
    // moves only when tick advances it, so the test sets the one-second settling window by hand.
    CSlaveGatesCollection slaves([&now] { return now; });
    // Each tick moves the clock 200 ms and feeds a record that changes no list, so the collection
    // sees the new time; five ticks make one second.
    const auto tick = [&] {
        now += 200ms;
        slaves.update(makeSkypeAccInfo(false, "nobody.listed")); // the notifiers' unchanged records
    };
    slaves.update(makeSkypeAccInfo(true, "Chan07"));
    slaves.update(makeSkypeAccInfo(true, "chan09"));
    tick();
    EXPECT_EQ(joinedList(slaves), "Chan07,chan09");
    EXPECT_TRUE(log.records().empty());
    // joined() is the settled list, still empty 200 ms after the changes, while listExcept already
    // shows both names.
    EXPECT_EQ(slaves.joined(), "");
    for (int i = 0; i < 4; ++i)
        tick();
    // Five ticks after the last change make a full second: the settled list and the log catch up
    // together.
    EXPECT_EQ(slaves.joined(), "Chan07,chan09");
    EXPECT_EQ(log.messages("Info"), (std::vector<std::string>{"Slave channel [Chan07] has been registered",
                                                               "Slave channel [chan09] has been registered"}));

    // A flap: gone, back (in another case), gone and back within the second; nothing to log.
    const std::size_t settled = log.records().size();
    // Each record changes the live list at once, and a re-registered name goes to the end in its
    // new spelling. After settling, the set equals the one already logged without regard to case,
    // so no lines appear.
    for (const bool registered : {false, true, false, true}) {
        slaves.update(makeSkypeAccInfo(registered, registered ? "CHAN07" : "chan07"));
        EXPECT_EQ(joinedList(slaves), registered ? "chan09,CHAN07" : "chan09");
        tick();
    }
    for (int i = 0; i < 10; ++i)
        tick();
    EXPECT_EQ(log.records().size(), settled);

    // A slave that took a call and one that came: both, once.
    slaves.markBusy("chan09");
    slaves.update(makeSkypeAccInfo(true, "chan11"));
    for (int i = 0; i < 10; ++i)
        tick();
    const auto records = log.records();
    ASSERT_EQ(records.size(), settled + 2);
    EXPECT_EQ(records[settled].level, "Warning");
    EXPECT_EQ(records[settled].message, "Slave channel [chan09] has been removed");
    EXPECT_EQ(records[settled + 1].message, "Slave channel [chan11] has been registered");
    // The settled list carries the spelling that was registered last.
    EXPECT_EQ(slaves.joined(), "CHAN07,chan11");
}

TEST(SlaveGatesCollection, ListLeavesOutTheOwnNameAndBusySlavesLeaveIt)
{
    CSlaveGatesCollection slaves;
    slaves.update(makeSkypeAccInfo(true, "master.user"));
    // The exclusion name matches without regard to case.
    EXPECT_TRUE(slaves.listExcept("Master.User").empty());
    slaves.update(makeSkypeAccInfo(true, "slave1"));
    slaves.update(makeSkypeAccInfo(true, "slave2"));
    EXPECT_EQ(slaves.listExcept("MASTER.USER"), (std::vector<std::string>{"slave1", "slave2"}));
    // markBusy also matches names without regard to case.
    slaves.markBusy("SLAVE1");
    EXPECT_EQ(slaves.listExcept("master.user"), std::vector<std::string>{"slave2"});
}

TEST(SlaveGatesCollection, NameWithoutTerminatorIsItsFortyBytes)
{
    CSlaveGatesCollection slaves;
    SKYPEACCINFO record;
    record.registered = 1;
    // All 40 name bytes are filled with no terminator; the collection takes exactly those 40 bytes
    // as the name, and markBusy finds it by that full name.
    std::memset(record.skypeName, 'n', sizeof record.skypeName);
    slaves.update(record);
    const auto names = slaves.listExcept("");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], std::string(40, 'n'));
    slaves.markBusy(names[0]);
    EXPECT_TRUE(slaves.listExcept("").empty());
}

// A notifier's end of a connection to the master listener.
class NotifierEnd {
public:
    explicit NotifierEnd(int port) : m_fd(testsupport::ConnectLocalTcp(port)) {}
    ~NotifierEnd()
    {
        // The descriptor is closed only when it is non-negative.
        if (m_fd >= 0)
            close(m_fd);
    }
    bool write(const std::string& bytes) const
    {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE;
        // the result is true only when this one send took every byte.
        return send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

private:
    int m_fd;
};

class MasterGateListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a fresh free port, and port() must report the same number back once
        // listening.
        m_port = testsupport::FreeLocalPort();
        ASSERT_TRUE(m_listener.listen(m_port));
        ASSERT_EQ(m_listener.port(), m_port);
    }
    bool listed(const std::string& names)
    {
        // Records are applied on the listener's own threads, so this polls for up to 10 s until
        // the live list equals names exactly.
        return waitUntil([&] { return joinedList(m_listener.slaves()) == names; }, 10s);
    }

    CMasterGateListener m_listener;
    int m_port = 0;
};

struct SlavePortions {
    const char* name;
    std::vector<std::size_t> writes; // of three records: slave1 and slave2 registered, slave1 removed
};

class MasterGateListenerPortions : public MasterGateListenerTest,
                                   public ::testing::WithParamInterface<SlavePortions> {};

TEST_P(MasterGateListenerPortions, RecordsInAnyPortionsAllApply)
{
    NotifierEnd notifier(m_port);
    const std::string stream = slaveBytes(true, "slave1") + slaveBytes(true, "slave2") + slaveBytes(false, "slave1");
    std::size_t offset = 0;
    for (const std::size_t size : GetParam().writes) {
        ASSERT_TRUE(notifier.write(stream.substr(offset, size)));
        offset += size;
        // The pause makes it likely that each write reaches the listener as a separate read rather
        // than one merged chunk.
        std::this_thread::sleep_for(30ms);
    }
    ASSERT_EQ(offset, stream.size());
    // Registering slave1 and then removing it leaves only slave2, which holds only if all three
    // records were parsed whole and in order.
    EXPECT_TRUE(listed("slave2"));
    EXPECT_EQ(joinedList(m_listener.slaves()), "slave2");
}

// Each split sums to 132 bytes, three 44-byte records. 1 + 43 and 30 + 14 both cut the first
// record; 30 then 58 cuts the second and delivers its rest with the third. The listener must
// therefore carry partial records across reads.
INSTANTIATE_TEST_SUITE_P(Portions, MasterGateListenerPortions,
                         ::testing::Values(SlavePortions{"OneThen43", {1, 43, 44, 44}},
                                           SlavePortions{"ThirtyThen14", {30, 14, 30, 58}},
                                           SlavePortions{"AllInOneWrite", {132}}),
                         [](const ::testing::TestParamInfo<SlavePortions>& portions) {
                             return std::string(portions.param.name);
                         });

TEST_F(MasterGateListenerTest, ThreadCountStaysFlatOverManyReconnects)
{
    {
        NotifierEnd first(m_port);
        ASSERT_TRUE(first.write(slaveBytes(true, "slave0")));
        ASSERT_TRUE(listed("slave0"));
    }
    // Settled: the first reader's thread is there or reaped; either way one at most stays.
    std::this_thread::sleep_for(100ms);
    const int before = testsupport::OwnThreadCount();
    // Each of 50 connections registers one new name and closes at the end of its pass. Waiting for
    // i + 1 names means its reader handled the record before the next connect.
    for (int i = 1; i <= 50; ++i) {
        NotifierEnd notifier(m_port);
        ASSERT_TRUE(notifier.write(slaveBytes(true, "slave" + std::to_string(i))));
        ASSERT_TRUE(waitUntil([&] { return m_listener.slaves().listExcept("").size() == static_cast<std::size_t>(i + 1); },
                              10s));
    }
    std::this_thread::sleep_for(100ms);
    // At most one thread above the baseline: reader threads of closed connections are reaped
    // rather than piling up over the 50 reconnects.
    EXPECT_LE(testsupport::OwnThreadCount(), before + 1);
}

TEST_F(MasterGateListenerTest, ConnectionOfAnotherAccountIsClosedUnread)
{
    if (!StrangerConnection::available())
        GTEST_SKIP() << "a second account needs root";
    vt_test::LogCapture log;
    StrangerConnection stranger(m_port, slaveBytes(true, "intruder"));
    // The listener closes a connection from another user without reading it: no record is applied,
    // and one Warning names the refused user.
    EXPECT_EQ(stranger.outcome(), "closed");
    EXPECT_TRUE(m_listener.slaves().listExcept("").empty());
    const auto warnings = log.messages("Warning");
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(!warnings.empty() && warnings[0].starts_with("Master listener refused a connection of user "));
}

TEST_F(MasterGateListenerTest, ShutdownEndsEveryReaderWithItsLines)
{
    NotifierEnd one(m_port);
    NotifierEnd two(m_port);
    // One after the other: two connections' records have no order between them.
    ASSERT_TRUE(one.write(slaveBytes(true, "slave1")));
    ASSERT_TRUE(listed("slave1"));
    ASSERT_TRUE(two.write(slaveBytes(true, "slave2")));
    ASSERT_TRUE(listed("slave1,slave2"));
    vt_test::LogCapture log;
    // shutdown closes the listening socket, ends both readers and resets port() to 0. It logs
    // three Info lines, the middle one with the notifier count.
    m_listener.shutdown();
    EXPECT_EQ(m_listener.port(), 0);
    EXPECT_EQ(log.messages("Info"), (std::vector<std::string>{"Master listener is shutting down",
                                                               "Master listener shutting down its 2 notifiers",
                                                               "Master listener has been shut down"}));
    EXPECT_FALSE(testsupport::LocalTcpAccepts(m_port));
    // The list outlives the listener.
    EXPECT_EQ(joinedList(m_listener.slaves()), "slave1,slave2");
    // A second shutdown logs nothing more.
    m_listener.shutdown();
    EXPECT_EQ(log.messages("Info").size(), 3u);
}

TEST(MasterGateListener, PortInUseIsLoggedAndLeavesNoListener)
{
    const int port = testsupport::FreeLocalPort();
    // Another socket listening on the port makes the listener's bind fail with EADDRINUSE.
    const int taken = testsupport::ListenLocalTcp(port);
    ASSERT_GE(taken, 0);
    vt_test::LogCapture log;
    CMasterGateListener listener;
    EXPECT_FALSE(listener.listen(port));
    EXPECT_EQ(listener.port(), 0);
    // The bind error code is logged first, then the address it failed to start on, and port()
    // stays 0.
    EXPECT_EQ(log.messages("Error"),
              (std::vector<std::string>{"Failed to bind socket for master listener, error " + std::to_string(EADDRINUSE),
                                        "Failed to start master listener on [127.0.0.1:" + std::to_string(port) + "]"}));
    close(taken);
}

} // namespace
