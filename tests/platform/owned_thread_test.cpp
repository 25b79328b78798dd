#include "platform/OwnedThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include <pthread.h>

namespace {

// A body that sleeps on a condition until its token asks it to stop: only the wake function can end it.
struct Sleeper {
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<int> runs{0};
    std::atomic<int> wakes{0};

    void run(std::stop_token token)
    {
        ++runs;
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return token.stop_requested(); });
    }
    void wake()
    {
        ++wakes;
        { std::lock_guard guard(lock); }
        changed.notify_all();
    }
    bool start(platform::OwnedThread& thread)
    {
        return thread.start([this](std::stop_token token) { run(token); }, [this] { wake(); });
    }
};

TEST(OwnedThreadThreads, StopWakesTheBodyAndJoinsIt)
{
    Sleeper sleeper;
    platform::OwnedThread thread;
    ASSERT_TRUE(sleeper.start(thread));
    EXPECT_TRUE(thread.running());
    thread.stop();
    EXPECT_FALSE(thread.running());
    EXPECT_EQ(sleeper.runs.load(), 1);
    EXPECT_EQ(sleeper.wakes.load(), 1);
    thread.stop(); // nothing left to stop: the wake function is not called again
    EXPECT_EQ(sleeper.wakes.load(), 1);
}

// A named thread carries its name from its first line on, and the next start of the same owner again; an
// unnamed one keeps the name of the process.
TEST(OwnedThreadThreads, ANamedThreadCarriesItsName)
{
    auto nameSeenByBody = [](platform::OwnedThread& thread) {
        std::promise<std::string> seen;
        auto name = seen.get_future();
        thread.start([&seen](std::stop_token) {
            char text[16] = {};
            ::pthread_getname_np(::pthread_self(), text, sizeof text);
            seen.set_value(text);
        });
        const std::string result = name.get();
        thread.stop();
        return result;
    };
    char own[16] = {};
    ::pthread_getname_np(::pthread_self(), own, sizeof own);
    platform::OwnedThread named("vt-test-named");
    EXPECT_EQ(nameSeenByBody(named), "vt-test-named");
    EXPECT_EQ(nameSeenByBody(named), "vt-test-named");
    platform::OwnedThread unnamed;
    EXPECT_EQ(nameSeenByBody(unnamed), own);
}

TEST(OwnedThreadThreads, StartWhileRunningKeepsTheOneThread)
{
    Sleeper sleeper;
    platform::OwnedThread thread;
    ASSERT_TRUE(sleeper.start(thread));
    EXPECT_TRUE(sleeper.start(thread));
    thread.stop();
    EXPECT_EQ(sleeper.runs.load(), 1);
}

TEST(OwnedThreadThreads, RestartGetsAFreshToken)
{
    Sleeper sleeper;
    platform::OwnedThread thread;
    ASSERT_TRUE(sleeper.start(thread));
    thread.stop();
    // The body reports what it saw before anything stops it.
    std::promise<bool> stopAtStart;
    std::future<bool> seen = stopAtStart.get_future();
    ASSERT_TRUE(thread.start([&](std::stop_token token) { stopAtStart.set_value(token.stop_requested()); }));
    EXPECT_FALSE(seen.get());
    thread.stop();
}

TEST(OwnedThreadThreads, DestructorStopsAndJoins)
{
    Sleeper sleeper;
    {
        platform::OwnedThread thread;
        ASSERT_TRUE(sleeper.start(thread));
    }
    EXPECT_EQ(sleeper.wakes.load(), 1);
}

TEST(OwnedThreadThreads, RequestStopAsksWithoutWakingAndStopStillWakes)
{
    Sleeper sleeper;
    platform::OwnedThread thread;
    std::promise<void> asked;
    std::future<void> seen = asked.get_future();
    ASSERT_TRUE(thread.start(
        [&](std::stop_token token) {
            // Runs on the thread that requests the stop, so it tells when the token was asked.
            std::stop_callback told(token, [&] { asked.set_value(); });
            sleeper.run(token);
        },
        [&] { sleeper.wake(); }));
    thread.requestStop();
    // The callback was registered before the body slept or after the request (then it runs at once).
    seen.get();
    EXPECT_EQ(sleeper.wakes.load(), 0);
    EXPECT_TRUE(thread.running());
    thread.stop();
    EXPECT_EQ(sleeper.wakes.load(), 1);
    EXPECT_FALSE(thread.running());
}

TEST(OwnedThreadThreads, RequestStopWithoutStartIsHarmless)
{
    platform::OwnedThread thread;
    thread.requestStop();
    EXPECT_FALSE(thread.running());
}

TEST(OwnedThreadThreads, StopWithoutStartIsHarmless)
{
    platform::OwnedThread thread;
    thread.stop();
    EXPECT_FALSE(thread.running());
}

} // namespace
