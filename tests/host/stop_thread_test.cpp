/*
 * Tests host::CStopThread with real named events. Each test gets a fresh gateway environment whose
 * folders and log file the fixture creates. It starts the thread with an all-channels event and a
 * channel event, then checks how many times the stop callback ran, which events are still set, and
 * the last lines of the log. The fixture's destructor closes the logger, so each test reads only
 * its own log file.
 */
#include "host/StopThread.h"

#include "support/WaitUntil.h"
#include "support/LogReader.h"
#include "support/TempGatewayEnv.h"
#include "common/FileLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The stop thread with real named events, logging to a file of its own.
class HostStopThreads : public ::testing::Test {
protected:
    HostStopThreads()
    {
        env.createGatewayFolders();
        logger()->createLogfile(logPath.c_str(), "all");
    }
    ~HostStopThreads() override { logger()->close(); }

    // Moves the event out of the create-or-open result; callers check it for null before use.
    std::unique_ptr<platform::NamedEvent> event(const std::string& name)
    {
        return std::move(platform::NamedEvent::createOrOpen(name).event);
    }

    TempGatewayEnv env;
    // Declared after env so that env.root() already exists when the path is built.
    std::string logPath = (env.root() / "stop.log").string();
};

TEST_F(HostStopThreads, EachEventStopsTheChannelAndOnlyItsOwnIsReset)
{
    struct Case {
        const char* name;
        bool setAll;
        bool setOwn;
        const char* line;
        bool allSetAfter;
    };
    const std::vector<Case> cases = {
        {"own event", false, true, "Channel is stopping due to a localized stop request", false},
        {"all-channels event", true, false, "Channel is stopping due to a global stop request", true},
        {"both events: the global request wins", true, true, "Channel is stopping due to a global stop request", true},
    };
    // The round number makes each case's event names unique, so no case sees an event that an
    // earlier case left set.
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto all = event("all" + std::to_string(round));
        auto own = event("own" + std::to_string(round));
        ++round;
        ASSERT_TRUE(all && own);

        // The events are flags: one set before the thread first looks is seen all the same. Both are
        // set before the start so that the thread never sees only the second of the pair.
        if (c.setAll)
            all->set();
        if (c.setOwn)
            own->set();
        std::atomic<int> stops{0};
        host::CStopThread thread;
        ASSERT_TRUE(thread.start(all.get(), own.get(), [&] { ++stops; }));
        // Waits up to 60 seconds for exactly one stop callback.
        ASSERT_TRUE(testsupport::waitUntil([&] { return stops.load() == 1; }, 60s));
        thread.stop();
        // Still one after stop(), so joining the thread did not run the callback a second time.
        EXPECT_EQ(stops.load(), 1);
        EXPECT_EQ(all->isSet(), c.allSetAfter);
        // Only a localized request resets the channel's event; with both set the global request was taken.
        EXPECT_EQ(own->isSet(), c.setOwn && c.setAll);

        const auto messages = testsupport::logMessages(logPath);
        ASSERT_GE(messages.size(), 2u);
        // The stop reason comes just before the thread's exit line.
        EXPECT_EQ(messages[messages.size() - 2], c.line);
        EXPECT_EQ(messages.back(), "Synchronization thread exited");
    }
}

TEST_F(HostStopThreads, OwnerWakesAndJoinsAWaitingThreadWithoutAStop)
{
    auto all = event("all");
    auto own = event("own");
    std::atomic<int> stops{0};
    host::CStopThread thread;
    ASSERT_TRUE(thread.start(all.get(), own.get(), [&] { ++stops; }));
    // Waiting for this line means the thread is already waiting on both events before stop() is
    // called.
    ASSERT_TRUE(testsupport::waitForLogText(logPath, "Synchronization thread is running"));
    thread.stop();
    EXPECT_FALSE(thread.started());
    // Neither event was set, so the callback never ran.
    EXPECT_EQ(stops.load(), 0);
    EXPECT_EQ(testsupport::logMessages(logPath).back(), "Synchronization thread exited");
    EXPECT_EQ(testsupport::readLog(logPath).find("Channel is stopping"), std::string::npos);
}

TEST_F(HostStopThreads, MissingChannelEventStopsAtOnceAsAWrongRequest)
{
    auto all = event("all");
    std::atomic<int> stops{0};
    host::CStopThread thread;
    // With no channel event, the thread reports a wrong stop request and calls the callback
    // without waiting.
    ASSERT_TRUE(thread.start(all.get(), nullptr, [&] { ++stops; }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return stops.load() == 1; }, 60s));
    thread.stop();
    EXPECT_NE(testsupport::readLog(logPath).find("Error   : Channel is stopping due to wrong stop request"),
              std::string::npos);
    // That path leaves the all-channels event unset.
    EXPECT_FALSE(all->isSet());
}

TEST_F(HostStopThreads, MissingAllChannelsEventStartsNoThread)
{
    auto own = event("own");
    host::CStopThread thread;
    // With no all-channels event, start() fails, no thread runs, and an error line is logged.
    EXPECT_FALSE(thread.start(nullptr, own.get(), [] {}));
    EXPECT_FALSE(thread.started());
    EXPECT_NE(testsupport::readLog(logPath).find("Error   : Cannot create stop channel thread!:\r\n"), std::string::npos);
}

} // namespace
