/*
 * Runs TLockedMap, TLockedQueue and TLockedHolder under several threads at once. Each object is a
 * LifetimeProbe whose LifetimeRecord counts deletions. All threads are joined before any count is
 * checked, so every release has finished by then. The map and holder tests check that each object
 * dies exactly once. The queue test checks that each item arrives once, in its producer's order,
 * and that Front never shows a half-written item.
 */
#include "common/TLockedHolder.h"
#include "common/TLockedMap.h"
#include "common/TLockedQueue.h"
#include "tests/support/LifetimeProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using MTObjects::SharedCriticalSectionImpl;
using MTObjects::SharedCriticalSectionLocker;
using MTObjects::THolder;
using MTObjects::TLockedHolder;
using MTObjects::TLockedMap;
using MTObjects::TLockedQueue;
using vt::test::LifetimeProbe;
using vt::test::LifetimeRecord;

// Writers replace and remove entries while readers find them and use the objects after the map's
// lock is left. Every object must be deleted exactly once, by whoever let it go last.
TEST(LockedContainersThreads, MapSharedByWritersAndReaders)
{
    constexpr int kWriters = 4;
    constexpr int kReaders = 4;
    constexpr int kPerWriter = 2000;
    constexpr int kKeys = 16;

    // Each record sits behind a unique_ptr, so its address stays fixed while probes refer to it.
    // There is one record for every probe any writer creates: 4 × 2000 = 8000.
    std::vector<std::unique_ptr<LifetimeRecord>> records;
    for (int i = 0; i < kWriters * kPerWriter; ++i)
        records.push_back(std::make_unique<LifetimeRecord>());

    std::atomic<int> writersDone{0};
    std::atomic<long> uses{0};
    {
        TLockedMap<int, LifetimeProbe> map;
        std::vector<std::thread> threads;
        for (int w = 0; w < kWriters; ++w) {
            threads.emplace_back([&, w] {
                for (int i = 0; i < kPerWriter; ++i) {
                    // id = w × kPerWriter + i is unique across writers, so each probe has its own
                    // record. The key (id × 7) % 16 walks through all 16 keys because 7 and 16
                    // share no factor; for example, id 3 goes to key 5. Every fifth step also
                    // removes key (id × 3) % 16.
                    const int id = w * kPerWriter + i;
                    map.Set((id * 7) % kKeys, new LifetimeProbe(*records[static_cast<std::size_t>(id)], id));
                    if (i % 5 == 0)
                        map.Remove((id * 3) % kKeys);
                }
                writersDone.fetch_add(1);
            });
        }
        for (int r = 0; r < kReaders; ++r) {
            threads.emplace_back([&, r] {
                int key = r;
                // Odd keys use Find and even keys use GetAt. The index key % (Count() + 1) can be
                // one past the end, which exercises the empty result. Count can also change before
                // GetAt runs.
                while (writersDone.load() < kWriters) {
                    THolder<LifetimeProbe> found = (key & 1) ? map.Find(key % kKeys) : map.GetAt(key % (map.Count() + 1));
                    // The returned holder keeps the probe alive after Find or GetAt returns. That
                    // is why Touch runs outside the map's lock even while writers replace the same
                    // key.
                    if (found) {
                        found->Touch(r);
                        uses.fetch_add(1);
                    }
                    ++key;
                }
            });
        }
        for (auto& t : threads)
            t.join();
        // Keys are taken modulo 16, so there is at most one entry per key. The map's scope closes
        // right after this check, so its remaining entries are released before every record is
        // required to show exactly one deletion.
        EXPECT_LE(map.Count(), kKeys);
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i]->deletions, 1);
    }
    // The number of uses depends on scheduling, so it is only recorded, not asserted.
    RecordProperty("uses", std::to_string(uses.load()));
}

// Producers push numbered texts, consumers poll Count and Pop, and a third party keeps looking at
// the front while items leave: every item arrives once, in each producer's order.
TEST(LockedContainersThreads, QueueBetweenProducersAndConsumers)
{
    constexpr int kProducers = 3;
    constexpr int kConsumers = 3;
    constexpr int kPerProducer = 5000;
    constexpr int kTotal = kProducers * kPerProducer;

    // "none" is what Pop and Front return on an empty queue. Every real item ends in 24 'x'
    // characters, so it can never equal "none".
    TLockedQueue<std::string> queue(std::string("none"));
    std::atomic<int> consumed{0};
    std::vector<std::vector<int>> seen(kConsumers);
    std::vector<std::thread> threads;

    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i)
                queue.Push(std::to_string(p) + ":" + std::to_string(i) + std::string(24, 'x'));
        });
    }
    for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&, c] {
            while (consumed.load() < kTotal) {
                // Count and Pop take the lock separately, so another consumer can empty the queue
                // in between. Pop then returns "none", which the check below skips.
                if (queue.Count() == 0) {
                    std::this_thread::yield();
                    continue;
                }
                std::string item = queue.Pop();
                if (item == "none")
                    continue; // another consumer took it first
                // Each item is encoded as a single number. stoi reads the producer's digits and
                // stops at ':', and the second stoi stops at the first 'x'. For example,
                // "2:17xxx…" becomes 2 × 5000 + 17 = 10017.
                seen[static_cast<std::size_t>(c)].push_back(std::stoi(item) * kPerProducer +
                                                            std::stoi(item.substr(item.find(':') + 1)));
                consumed.fetch_add(1);
            }
        });
    }
    std::atomic<long> peeks{0};
    // Front hands out a copy, so every non-empty value seen here must be a whole item ending in
    // 'x'.
    threads.emplace_back([&] {
        while (consumed.load() < kTotal) {
            std::string front = queue.Front();
            if (front != "none" && front.back() != 'x')
                ADD_FAILURE() << "torn front item " << front;
            peeks.fetch_add(1);
        }
    });
    for (auto& t : threads)
        t.join();

    // Each number must arrive exactly once overall. Within one consumer, a producer's numbers must
    // rise, because that producer pushed them in order and each consumer pops in queue order.
    std::vector<int> arrivals(kTotal, 0);
    for (const auto& perConsumer : seen) {
        std::vector<int> lastOfProducer(kProducers, -1);
        for (int number : perConsumer) {
            ++arrivals[static_cast<std::size_t>(number)];
            int& last = lastOfProducer[static_cast<std::size_t>(number / kPerProducer)];
            EXPECT_GT(number, last) << "items of one producer overtook each other";
            last = number;
        }
    }
    for (int n = 0; n < kTotal; ++n)
        ASSERT_EQ(arrivals[static_cast<std::size_t>(n)], 1) << "item " << n;
    EXPECT_EQ(queue.Count(), 0);
    // The signal count rises to one with the first push and stays there.
    EXPECT_EQ(queue.SignalCount(), 1);
}

// A writer publishes new objects through a locked holder while a poller picks them up with
// GetIfChanged (the flag is read without the lock) and another member of the same owner changes
// under the same section.
TEST(LockedContainersThreads, LockedHolderPublishesToAPoller)
{
    constexpr int kObjects = 3000;
    std::vector<std::unique_ptr<LifetimeRecord>> records;
    for (int i = 0; i < kObjects; ++i)
        records.push_back(std::make_unique<LifetimeRecord>());

    // Both holders share this one section, so a single SharedCriticalSectionLocker covers updates
    // to both.
    THolder<SharedCriticalSectionImpl> section = new SharedCriticalSectionImpl;
    {
        TLockedHolder<THolder<LifetimeProbe>> current(section);
        TLockedHolder<int> generation(section);
        std::atomic<bool> done{false};

        std::thread writer([&] {
            for (int i = 0; i < kObjects; ++i) {
                // Holding the section across both Sets makes the probe and the generation change
                // together, and the reader checks exactly that pairing.
                SharedCriticalSectionLocker owner(section); // one compound update of both members
                current.Set(new LifetimeProbe(*records[static_cast<std::size_t>(i)], i));
                generation.Set(i);
            }
            done.store(true);
        });
        std::thread poller([&] {
            THolder<LifetimeProbe> mine;
            int last = -1;
            for (;;) {
                // done is read before polling. If it was already true, the writer's last Set came
                // before this poll, so the poll must pick up the final object.
                const bool finished = done.load();
                if (current.GetIfChanged(mine) && mine) {
                    EXPECT_GT(mine->Id(), last);
                    last = mine->Id();
                    mine->Touch(0);
                }
                if (finished && last == kObjects - 1)
                    break;
                // At this point the writer had finished before the earlier poll and the last
                // object still was not seen. A second empty poll confirms that the final
                // publication was lost.
                if (finished && !current.GetIfChanged(mine) && last != kObjects - 1) {
                    ADD_FAILURE() << "the last object was never picked up";
                    break;
                }
            }
        });
        std::thread reader([&] {
            while (!done.load()) {
                SharedCriticalSectionLocker owner(section);
                THolder<LifetimeProbe> now = current.Get();
                const int gen = generation.Get();
                if (now) {
                    EXPECT_EQ(now->Id(), gen) << "the two members were seen between updates";
                    now->Touch(1);
                }
            }
        });
        writer.join();
        poller.join();
        reader.join();
        // Every earlier probe was released once it was replaced and the poller's holder was
        // dropped. The last probe lives until current is destroyed, which the check after the
        // block confirms.
        EXPECT_EQ(current.Get()->Id(), kObjects - 1);
        for (int i = 0; i < kObjects - 1; ++i)
            ASSERT_EQ(records[static_cast<std::size_t>(i)]->deletions, 1) << i;
    }
    EXPECT_EQ(records.back()->deletions, 1);
}

} // namespace
