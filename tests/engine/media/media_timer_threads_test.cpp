// The media timer's thread on its own, with sessions that record the clock readings their send
// ticks are given. Nothing here measures time: the readings are compared with each other.

#include "MediaTestObjects.h"
#include "engine/media/MediaTimer.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using testsupport::waitUntil;

// A session whose send ticks only record their reading, and that may take its time over them.
class TickRecordingCall : public mediatest::TestRtpCall {
public:
    // Each tick of this call takes the next of `workMs` in turn.
    explicit TickRecordingCall(std::vector<int> workMs = {}) : work(std::move(workMs)) {}

    void SendTick(std::int64_t nowMs, SendContext*) override
    {
        std::size_t count = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            readings.push_back(nowMs);
            count = readings.size();
        }
        if (!work.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(work[count % work.size()]));
    }

    std::vector<std::int64_t> Readings()
    {
        std::lock_guard<std::mutex> guard(lock);
        return readings;
    }

private:
    const std::vector<int> work;
    std::mutex lock;
    std::vector<std::int64_t> readings;
};

TEST(MediaTimerThreads, EveryCallOfATickReadsTheTicksOwnTime)
{
    MediaTimer timer;
    // The first call takes a different while over each tick, so the second is reached at a different point
    // of each: a reading taken when its turn came would move with that work, and a send slot that ended on
    // a tick would then be found a millisecond short of due and wait a whole tick.
    MTObjects::THolder<TickRecordingCall> slow(new TickRecordingCall({0, 1, 3, 2}));
    MTObjects::THolder<TickRecordingCall> after(new TickRecordingCall());
    ASSERT_TRUE(timer.Add(slow));
    ASSERT_TRUE(timer.Add(after));
    ASSERT_TRUE(timer.Start());
    ASSERT_TRUE(waitUntil([&] { return after->Readings().size() >= 40; }));
    timer.Stop();

    for (TickRecordingCall* call : {slow.Get(), after.Get()}) {
        const auto readings = call->Readings();
        for (std::size_t i = 1; i < readings.size(); ++i) {
            const std::int64_t step = readings[i] - readings[i - 1];
            EXPECT_GT(step, 0) << "tick " << i;
            EXPECT_EQ(step % MediaTimer::kPeriodMs, 0) << "tick " << i << " moved by " << step << " ms";
        }
    }
}

} // namespace
