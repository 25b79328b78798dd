/*
 * Tests the single-instance marker CUniAppWnd across threads. A first instance holds the marker
 * and has a window whose raise and quit requests are counted. A second instance in the same
 * account then calls findOrCreate, with false for a plain start and true for a close. The requests
 * reach the window on the marker's own thread, so the tests poll with waitUntil and read atomic
 * counters.
 */
#include "monitor/service/app/UniAppWnd.h"

#include "support/TempGatewayEnv.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using monitor::CUniAppWnd;
using monitor::IMessageBoxes;
using monitor::IMonitorWindow;
using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace {

// The running window's side, as far as the marker hands it requests.
class RequestCounter final : public IMonitorWindow {
public:
    // Calling either of these aborts the whole run, so any use of them by the marker shows at
    // once.
    IMessageBoxes& messageBoxes() override { std::abort(); }
    void runMainDialog(const std::function<void(std::int64_t)>&) override { std::abort(); }
    void requestRaise() override { ++raises; }
    void requestQuit() override { ++quits; }

    // Atomic because the marker's thread increments them while the test thread reads them.
    std::atomic<int> raises{0};
    std::atomic<int> quits{0};
};

// A running window (its marker held, its requests counted) and a second start in the same account; the
// marker hands the requests over on its own thread.
class UniAppWndThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With no other instance holding the marker, findOrCreate(false) returns true and this
        // instance becomes the running one.
        ASSERT_TRUE(running.findOrCreate(false));
        ASSERT_TRUE(running.exists());
        // From here on, requests sent by later starts arrive at the counter.
        running.setWindow(&window);
    }
    void TearDown() override { running.setWindow(nullptr); }

    TempGatewayEnv env;
    RequestCounter window;
    CUniAppWnd running;
    CUniAppWnd second;
};

TEST_F(UniAppWndThreads, SecondStartRaisesTheRunningDialog)
{
    // A nonzero main window marks the dialog as running, and the second start reads this value
    // back through runningInstance.
    running.setMainWindow(0x1234);
    // The marker is already held, so the second start gets false and does not become an instance.
    EXPECT_FALSE(second.findOrCreate(false));
    EXPECT_FALSE(second.exists());
    EXPECT_EQ(second.runningInstance(), 0x1234);
    // The raise arrives asynchronously, hence the polling wait instead of a direct check.
    EXPECT_TRUE(waitUntil([&] { return window.raises == 1; }));
    EXPECT_EQ(window.quits, 0);
}

TEST_F(UniAppWndThreads, SecondStartBeforeTheDialogRunsEndsQuietly)
{
    // With the main window still 0, neither a plain start nor a close sends anything to the
    // running window.
    EXPECT_FALSE(second.findOrCreate(false));
    EXPECT_FALSE(second.findOrCreate(true));
    EXPECT_FALSE(second.exists());
    EXPECT_EQ(second.runningInstance(), 0);
    EXPECT_EQ(window.raises, 0);
    EXPECT_EQ(window.quits, 0);
}

TEST_F(UniAppWndThreads, CloseWaitsForTheDialogsEndAndTwoHundredMilliseconds)
{
    running.setMainWindow(0x1234);
    // The close runs on its own thread because findOrCreate(true) blocks until the running dialog
    // ends.
    auto closing = std::async(std::launch::async, [&] { return second.findOrCreate(true); });
    ASSERT_TRUE(waitUntil([&] { return window.quits == 1; }));
    // The dialog outlives the quit request for a while: "close" keeps waiting.
    EXPECT_EQ(closing.wait_for(500ms), std::future_status::timeout);
    // Timing starts when the main window goes to 0, the moment the dialog counts as ended.
    const auto dialogEnded = std::chrono::steady_clock::now();
    running.setMainWindow(0);
    EXPECT_FALSE(closing.get());
    // The close keeps polling after the dialog ends, so it returns no sooner than kClosePoll after
    // that moment.
    EXPECT_GE(std::chrono::steady_clock::now() - dialogEnded, CUniAppWnd::kClosePoll);
    EXPECT_EQ(window.raises, 0);
}

TEST_F(UniAppWndThreads, CloseEndsWhenTheMarkerIsGone)
{
    running.setMainWindow(0x1234);
    auto closing = std::async(std::launch::async, [&] { return second.findOrCreate(true); });
    ASSERT_TRUE(waitUntil([&] { return window.quits == 1; }));
    // Removing the marker while the main window is still set is enough to let the close return.
    running.destroy();
    EXPECT_EQ(closing.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(closing.get());
}

TEST(UniAppWndAlone, CloseWithNothingRunningHoldsTheMarkerForAMoment)
{
    TempGatewayEnv env;
    const auto started = std::chrono::steady_clock::now();
    {
        CUniAppWnd closer;
        // With nothing running, the close takes the marker itself and returns true.
        EXPECT_TRUE(closer.findOrCreate(true));
        EXPECT_TRUE(closer.exists());
    }
    // The closer does not wait a whole poll interval when nothing is running.
    EXPECT_LT(std::chrono::steady_clock::now() - started, CUniAppWnd::kClosePoll);
    CUniAppWnd next;
    // The closer's destruction released the marker, so a new start gets it.
    EXPECT_TRUE(next.findOrCreate(false));
}

} // namespace
