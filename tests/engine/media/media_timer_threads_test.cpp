// The media timer's thread on its own, with sessions that record the clock readings their send
// ticks are given. Nothing here measures time: the readings are compared with each other.

#include "MediaTestObjects.h"
#include "engine/media/MediaTimer.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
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

// A session that asks for send ticks `spacing` ms apart and records the tick times (engine clock) it is
// given; it sends nothing.
class SpacedCall : public mediatest::TestRtpCall {
public:
    explicit SpacedCall(int spacingMs) : spacing(spacingMs) {}

    int SendTickSpacingMs() override { return spacing.load(); }
    std::int64_t ElapsedMsAt(std::int64_t engineMs) override
    {
        std::lock_guard<std::mutex> guard(lock);
        ticks.push_back(engineMs);
        return TestRtpCall::ElapsedMsAt(engineMs);
    }
    void SendTick(std::int64_t, SendContext*) override {}

    std::vector<std::int64_t> Ticks()
    {
        std::lock_guard<std::mutex> guard(lock);
        return ticks;
    }
    // The steps between its ticks from tick `from` on.
    std::vector<std::int64_t> StepsFrom(std::size_t from)
    {
        const auto all = Ticks();
        std::vector<std::int64_t> steps;
        for (std::size_t i = std::max<std::size_t>(from, 1); i < all.size(); ++i)
            steps.push_back(all[i] - all[i - 1]);
        return steps;
    }
    // Waits until `count` steps from tick `from` on were `step` apart.
    bool WaitForSteps(std::size_t from, std::int64_t step, std::size_t count)
    {
        return waitUntil([&] {
            const auto steps = StepsFrom(from);
            return static_cast<std::size_t>(std::count(steps.begin(), steps.end(), step)) >= count;
        });
    }

    std::atomic<int> spacing;

private:
    std::mutex lock;
    std::vector<std::int64_t> ticks;
};

// A thread held up past the timer's lag limit (a loaded machine) skips the ticks it missed: the step over
// them is a whole number of the call's steps, still on its grid. Every other step is one of them.
void ExpectOnGrid(const std::vector<std::int64_t>& steps, std::int64_t step, const std::string& what)
{
    for (const std::int64_t taken : steps) {
        EXPECT_GT(taken, 0) << what;
        EXPECT_EQ(taken % step, 0) << what << ": a step of " << taken << " ms";
    }
}

TEST(MediaTimerThreads, CallsOfTwentyMillisecondSlotsShareOneWakeUpPerSlot)
{
    MediaTimer timer;
    MTObjects::THolder<SpacedCall> first(new SpacedCall(20));
    MTObjects::THolder<SpacedCall> second(new SpacedCall(20));
    ASSERT_TRUE(timer.Add(first));
    ASSERT_TRUE(timer.Add(second));
    ASSERT_TRUE(timer.Start());
    ASSERT_TRUE(second->WaitForSteps(0, 20, 11));
    timer.Stop();

    // Both were given the same ticks, 20 ms apart, and the thread woke for nothing else: four times fewer
    // wake-ups than one per 5 ms period.
    EXPECT_EQ(first->Ticks(), second->Ticks());
    ExpectOnGrid(first->StepsFrom(0), 20, "a shared tick");
    EXPECT_LE(timer.WakeCount(), first->Ticks().size() + 1);
}

TEST(MediaTimerThreads, CallsBeyondTheSharedTicksGoToOtherTicks)
{
    MediaTimer timer;
    std::vector<MTObjects::THolder<SpacedCall>> calls;
    for (int i = 0; i <= MediaTimer::kSharedPhaseCalls; ++i) {
        calls.emplace_back(new SpacedCall(20));
        ASSERT_TRUE(timer.Add(calls.back()));
    }
    ASSERT_TRUE(timer.Start());
    ASSERT_TRUE(calls.back()->WaitForSteps(0, 20, 5));
    timer.Stop();

    const std::int64_t shared = calls.front()->Ticks().front();
    for (int i = 0; i < MediaTimer::kSharedPhaseCalls; ++i)
        EXPECT_EQ((calls[i]->Ticks().front() - shared) % 20, 0) << "call " << i;
    const auto extra = calls.back()->Ticks();
    EXPECT_NE((extra.front() - shared) % 20, 0) << "the call past the shared ticks was given the shared ones";
    ExpectOnGrid(calls.back()->StepsFrom(0), 20, "the call past the shared ticks");
}

TEST(MediaTimerThreads, ACallsTicksFollowAChangeOfItsSpacing)
{
    struct Case {
        int before;
        int after;
        std::int64_t step; // between its ticks after the change
    };
    // 10 ms after 20: its grid lies on the ticks it had. 20 after 10: its grid may lie between them, so it
    // gets every tick. A spacing that is not a whole number of periods gets every tick.
    for (const Case& c : {Case{20, 10, 10}, Case{10, 20, 5}, Case{20, 7, 5}}) {
        MediaTimer timer;
        MTObjects::THolder<SpacedCall> call(new SpacedCall(c.before));
        ASSERT_TRUE(timer.Add(call));
        ASSERT_TRUE(timer.Start());
        const std::string what = std::to_string(c.before) + " -> " + std::to_string(c.after);
        ASSERT_TRUE(call->WaitForSteps(0, c.before, 3)) << what;
        ExpectOnGrid(call->StepsFrom(0), c.before, what + ", before");
        call->spacing = c.after;
        // The next two ticks may still come on the old spacing: one may be under way.
        const std::size_t changed = call->Ticks().size() + 2;
        ASSERT_TRUE(call->WaitForSteps(changed, c.step, 8)) << what;
        timer.Stop();
        ExpectOnGrid(call->StepsFrom(changed), c.step, what);
    }
}

} // namespace
