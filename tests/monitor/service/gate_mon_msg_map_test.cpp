// The main window's queue of state messages: a channel's newer message replaces its older one, so the
// queue stays as long as the channels however fast they send; across threads nothing is lost or reordered.
#include "monitor/service/presentation/GateMonMsgMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

using monitor::CGateMonMsgMap;

namespace {

GATEMONMSG record(int channel, std::int32_t sipState, std::uint32_t skypeState, std::int32_t balance = 0)
{
    GATEMONMSG message;
    message.channel = static_cast<std::int16_t>(channel);
    message.sipState = sipState;
    message.skypeState = skypeState;
    message.balance = balance;
    return message;
}

struct Popped {
    int channel;
    std::int32_t sipState;
    std::uint32_t skypeState;
    std::int32_t balance;
    bool operator==(const Popped&) const = default;
};

std::vector<Popped> popAll(CGateMonMsgMap& queue)
{
    std::vector<Popped> popped;
    GATEMONMSG message;
    while (queue.pop(message)) // fields copied out: the record is packed
        popped.push_back({message.channel, message.sipState, message.skypeState, message.balance});
    return popped;
}

TEST(GateMonMsgMap, AChannelsNewerMessageReplacesItsOlderInPlace)
{
    CGateMonMsgMap queue;
    GATEMONMSG out;
    EXPECT_FALSE(queue.pop(out));
    // Only a push into an empty queue needs telling.
    EXPECT_TRUE(queue.push(record(1, 3, 0x08000005, 10)));
    EXPECT_FALSE(queue.push(record(2, 3, 0x08000005, 20)));
    EXPECT_FALSE(queue.push(record(-1, 101, 0)));          // a checker's: no channel, kept in order
    EXPECT_FALSE(queue.push(record(1, 1, 0x08000006, 11)));
    EXPECT_FALSE(queue.push(record(-1, 100, 0)));
    EXPECT_FALSE(queue.push(record(1, 0, 0x08000007, 12))); // SIP unchanged: the older one's stays
    EXPECT_FALSE(queue.push(record(2, 2, 0, 21)));          // Skype state unchanged: likewise
    EXPECT_FALSE(queue.push(record(1, 0, 0, 13)));          // a hello: a message of its own
    EXPECT_FALSE(queue.push(record(1, 3, 0x08000003, 14)));
    EXPECT_EQ(popAll(queue), (std::vector<Popped>{{1, 3, 0x08000003, 14},
                                                  {2, 2, 0x08000005, 21},
                                                  {-1, 101, 0, 0},
                                                  {-1, 100, 0, 0},
                                                  {1, 0, 0, 13}}));
    EXPECT_TRUE(queue.push(record(1, 3, 0x08000005)));
    queue.clear();
    EXPECT_FALSE(queue.pop(out));
    EXPECT_TRUE(queue.push(record(1, 3, 0x08000005)));
}

// While the window ticks by itself it need not be told of a push; when it stops ticking with a message
// still queued it must come back for that message, or the message would wait for the next push.
TEST(GateMonMsgMap, HeldNoticesTellNoPushUntilResumedOnAnEmptyQueue)
{
    CGateMonMsgMap queue;
    GATEMONMSG out;
    queue.holdNotices();
    EXPECT_FALSE(queue.push(record(1, 3, 0x08000005)));
    EXPECT_FALSE(queue.resumeNotices()); // one is queued: the notices stay held
    EXPECT_TRUE(queue.pop(out));
    EXPECT_FALSE(queue.push(record(2, 3, 0x08000005)));
    EXPECT_TRUE(queue.pop(out));
    EXPECT_TRUE(queue.resumeNotices());
    EXPECT_TRUE(queue.push(record(1, 3, 0x08000005)));
    EXPECT_FALSE(queue.push(record(2, 3, 0x08000005)));
}

// Four pushers and one popper, as the manager's threads and the window's: each channel's messages come out
// in the order they went in (some replaced), and the last one of each always comes out.
TEST(GateMonMsgMapThreads, EachChannelsLastMessageComesOutAndNoneOutOfOrder)
{
    constexpr int kSenders = 4;
    constexpr int kEach = 1000;
    CGateMonMsgMap queue;
    std::vector<std::thread> senders;
    for (int sender = 0; sender < kSenders; ++sender) {
        senders.emplace_back([&, sender] {
            for (int i = 0; i < kEach; ++i)
                queue.push(record(sender + 1, 3, 0x08000005, i));
        });
    }
    std::map<int, int> last;
    const auto drain = [&] {
        for (const Popped& message : popAll(queue)) {
            const auto seen = last.find(message.channel);
            EXPECT_TRUE(seen == last.end() || message.balance > seen->second) << "channel " << message.channel;
            last[message.channel] = message.balance;
        }
    };
    while (last.size() < kSenders || std::any_of(last.begin(), last.end(), [](const auto& seen) {
               return seen.second < kEach - 1;
           }))
        drain();
    for (auto& sender : senders)
        sender.join();
    drain();
    for (int channel = 1; channel <= kSenders; ++channel)
        EXPECT_EQ(last[channel], kEach - 1);
}

// The window's ticking against four pushers: a push is told only while the window does not tick, and when
// the pushers end, every message has been popped, or the window still ticks, or it has been told.
TEST(GateMonMsgMapThreads, NoMessageIsLeftWithoutANoticeOrATick)
{
    constexpr int kSenders = 4;
    constexpr int kEach = 2000;
    CGateMonMsgMap queue;
    std::atomic<int> notices{0};
    std::atomic<int> sendersLeft{kSenders};
    std::vector<std::thread> senders;
    for (int sender = 0; sender < kSenders; ++sender) {
        senders.emplace_back([&, sender] {
            for (int i = 0; i < kEach; ++i) {
                if (queue.push(record(i % 2 == 0 ? sender + 1 : -1, 3, 0x08000005, i)))
                    ++notices;
            }
            --sendersLeft;
        });
    }
    bool ticking = false;
    int told = 0;
    int popped = 0;
    // The window: woken by a notice or by its tick, it pops all, then ticks on or stops ticking.
    while (sendersLeft > 0 || ticking || told < notices) {
        if (!ticking && told == notices) {
            std::this_thread::yield();
            continue;
        }
        told = notices;
        bool any = false;
        GATEMONMSG message;
        while (queue.pop(message)) {
            any = true;
            ++popped;
        }
        ticking = any || !queue.resumeNotices();
        if (ticking)
            queue.holdNotices();
    }
    for (auto& sender : senders)
        sender.join();
    GATEMONMSG left;
    EXPECT_FALSE(queue.pop(left));
    EXPECT_GT(popped, 0);
}

} // namespace
