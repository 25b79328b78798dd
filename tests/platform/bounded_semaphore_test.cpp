/*
 * Checks that Release refuses to raise the count past the maximum given at construction, that a
 * zero-time Wait takes one count or fails at once, and that a Release on one thread ends a Wait
 * blocked on another.
 */
#include "platform/BoundedSemaphore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform::BoundedSemaphore;

TEST(BoundedSemaphore, ReleaseStopsAtTheMaximum)
{
    BoundedSemaphore semaphore(0, 2);
    EXPECT_TRUE(semaphore.Release());
    EXPECT_TRUE(semaphore.Release());
    EXPECT_FALSE(semaphore.Release());
    EXPECT_EQ(semaphore.Count(), 2);
    EXPECT_TRUE(semaphore.Wait(0ms));
    EXPECT_TRUE(semaphore.Wait(0ms));
    EXPECT_FALSE(semaphore.Wait(0ms));
    EXPECT_EQ(semaphore.Count(), 0);
}

TEST(BoundedSemaphore, ReleaseWakesAWaiterOnAnotherThread)
{
    BoundedSemaphore semaphore(0, 1);
    bool woke = false;
    std::thread waiter([&] { woke = semaphore.Wait(10min); });
    semaphore.Release();
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(semaphore.Count(), 0);
}

} // namespace
