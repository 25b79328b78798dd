// The main window's queue of state messages: arrival order, and one pop for each push across threads.
#include "monitor/service/GateMonMsgMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

using monitor::CGateMonMsgMap;

namespace {

GATEMONMSG numbered(int channel, std::int32_t sequence)
{
    GATEMONMSG message;
    message.channel = static_cast<std::int16_t>(channel);
    message.balance = sequence;
    return message;
}

TEST(GateMonMsgMap, PopsInArrivalOrderUntilEmpty)
{
    CGateMonMsgMap queue;
    GATEMONMSG out;
    EXPECT_FALSE(queue.pop(out));
    for (int i = 0; i < 3; ++i)
        queue.push(numbered(1, i));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(queue.pop(out));
        const int sequence = out.balance; // copied out: the record is packed
        EXPECT_EQ(sequence, i);
    }
    EXPECT_FALSE(queue.pop(out));
    queue.push(numbered(1, 7));
    queue.clear();
    EXPECT_FALSE(queue.pop(out));
}

// Four pushers and one popper, as the manager's threads and the window's: every message comes out once,
// and each channel's messages in the order they went in.
TEST(GateMonMsgMapThreads, EveryPushIsPoppedOnceInEachSendersOrder)
{
    constexpr int kSenders = 4;
    constexpr int kEach = 1000;
    CGateMonMsgMap queue;
    std::atomic<int> posted{0};
    std::vector<std::thread> senders;
    for (int sender = 0; sender < kSenders; ++sender) {
        senders.emplace_back([&, sender] {
            for (int i = 0; i < kEach; ++i) {
                queue.push(numbered(sender + 1, i));
                posted.fetch_add(1, std::memory_order_release);
            }
        });
    }
    std::map<int, int> next;
    int popped = 0;
    while (popped < kSenders * kEach) {
        // One pop per post seen, as the window pops once per posted event.
        if (popped >= posted.load(std::memory_order_acquire)) {
            std::this_thread::yield();
            continue;
        }
        GATEMONMSG message;
        ASSERT_TRUE(queue.pop(message)) << "a post without its message";
        // Fields are copied out: the record is packed.
        const int channel = message.channel;
        const int sequence = message.balance;
        EXPECT_EQ(sequence, next[channel]++) << "channel " << channel;
        ++popped;
    }
    for (auto& sender : senders)
        sender.join();
    GATEMONMSG rest;
    EXPECT_FALSE(queue.pop(rest));
    for (int channel = 1; channel <= kSenders; ++channel)
        EXPECT_EQ(next[channel], kEach);
}

} // namespace
