/*
 * Single-thread tests of TLockedQueue. A queue built with an empty value returns it from Pop and
 * Front when nothing is queued. Items leave in first-in, first-out order, and Front returns a
 * copy. SignalCount reports the item-arrived semaphore.
 */
#include "common/TLockedQueue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace {

using MTObjects::TLockedQueue;

struct DtmfEvent {
    std::uint8_t started;
    std::uint8_t event;
    std::uint16_t duration;
    std::uint32_t timestamp;
    std::uint32_t endTimestamp;
    std::uint32_t modes;
    bool operator==(const DtmfEvent&) const = default;
};

// Used as the queue's empty value and compared with the defaulted ==.
const DtmfEvent kNoEvent{0, 255, 400, 0, 0, 4};

TEST(TLockedQueue, EmptyQueueGivesTheEmptyValue)
{
    TLockedQueue<DtmfEvent> queue(kNoEvent);
    EXPECT_EQ(queue.Pop(), kNoEvent);
    EXPECT_EQ(queue.Front(), kNoEvent);
    EXPECT_EQ(queue.Count(), 0);

    // A pointer queue can use nullptr as its empty value.
    TLockedQueue<const char*> pointers(nullptr);
    EXPECT_EQ(pointers.Pop(), nullptr);
    EXPECT_EQ(pointers.Front(), nullptr);
}

TEST(TLockedQueue, FirstInFirstOut)
{
    TLockedQueue<DtmfEvent> queue(kNoEvent);
    for (std::uint8_t digit : {1, 2, 11})
        queue.Push(DtmfEvent{0, digit, 200, 0, 0, 1});
    EXPECT_EQ(queue.Count(), 3);
    EXPECT_EQ(queue.Front().event, 1);
    EXPECT_EQ(queue.Count(), 3);
    for (std::uint8_t digit : {1, 2, 11}) {
        SCOPED_TRACE(int(digit));
        EXPECT_EQ(queue.Pop().event, digit);
    }
    EXPECT_EQ(queue.Pop(), kNoEvent);
    EXPECT_EQ(queue.Count(), 0);
}

// Front hands out a copy, which stays valid once the item has left the queue.
TEST(TLockedQueue, FrontIsACopyThatOutlivesThePop)
{
    // This queue is built without an empty value. The use count shows the copy: 2 while the item
    // is both queued and held, and 1 after Pop's result is discarded.
    TLockedQueue<std::shared_ptr<int>> queue;
    queue.Push(std::make_shared<int>(42));
    std::shared_ptr<int> front = queue.Front();
    EXPECT_EQ(front.use_count(), 2);
    queue.Pop();
    ASSERT_TRUE(front);
    EXPECT_EQ(*front, 42);
    EXPECT_EQ(front.use_count(), 1);
}

// The item-arrived semaphore rises with the first item and, as nothing takes it, stays at one.
TEST(TLockedQueue, SemaphoreCountStaysAtMostOne)
{
    struct Step {
        const char* name;
        bool push; // else pop
        int count;
        int signal;
    };
    // After each step, the queue size and the semaphore count are checked. The semaphore count
    // becomes 1 on the first push and neither rises nor falls afterwards.
    const Step steps[] = {
        {"fresh queue", false, 0, 0},
        {"push on empty", true, 1, 1},
        {"second push", true, 2, 1},
        {"pop", false, 1, 1},
        {"pop to empty", false, 0, 1},
        {"pop on empty", false, 0, 1},
        {"push on empty again", true, 1, 1},
    };
    TLockedQueue<int> queue(-1);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.push)
            queue.Push(7);
        else
            queue.Pop();
        EXPECT_EQ(queue.Count(), s.count);
        EXPECT_EQ(queue.SignalCount(), s.signal);
    }
}

} // namespace
