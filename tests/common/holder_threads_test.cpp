#include "common/MTReferencedTypeBase.h"
#include "tests/support/LifetimeProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cstdint>
#include <deque>
#include <latch>
#include <thread>
#include <utility>
#include <vector>

namespace {

using MTObjects::THolder;
using vt::test::IProbeScratch;
using vt::test::LifetimeProbe;
using vt::test::LifetimeRecord;

constexpr int kThreads = 8;

// Small deterministic generator, one per worker, so runs are repeatable.
struct Lcg {
    std::uint64_t state;
    int Next(int bound)
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(bound));
    }
};

// Deleted once, by one of the workers, after every owner had let go and with every use visible.
void ExpectDeletedOnceByAWorker(const LifetimeRecord& r, long touches, const std::vector<std::thread::id>& workers)
{
    EXPECT_EQ(r.deletions, 1);
    EXPECT_EQ(r.ownersLeftAtDeletion, 0) << "deleted while an owner still held it";
    EXPECT_EQ(r.touchesAtDeletion, touches);
    EXPECT_NE(std::find(workers.begin(), workers.end(), r.DeletedOn()), workers.end());
}

// Each worker starts with an anchor holder of every object plus scratch slots, and then copies,
// moves, casts and drops holders at random; anchors are dropped at random moments too, so objects
// die all through the run. Before a worker lets go of its own last holder of an object it counts
// itself out of that object's owners, so the deletion can check that no owner was still using it.
TEST(THolderThreads, CopyAssignAndReleaseOnManyThreads)
{
    constexpr int kObjects = 24;
    constexpr int kSlots = 16;
    constexpr int kSteps = 20000;

    std::deque<LifetimeRecord> records(kObjects);
    std::vector<THolder<LifetimeProbe>> seeds;
    for (int i = 0; i < kObjects; ++i) {
        records[static_cast<std::size_t>(i)].ownersLeft = kThreads + 1; // the workers and this thread
        seeds.emplace_back(new LifetimeProbe(records[static_cast<std::size_t>(i)], i));
    }

    std::latch seeded(kThreads);
    std::latch seedsDropped(1); // from here on only the workers own the objects
    std::vector<std::thread::id> workerIds(kThreads);
    std::vector<std::vector<long>> touches(kThreads, std::vector<long>(kObjects, 0));
    std::vector<std::thread> workers;
    for (int w = 0; w < kThreads; ++w) {
        workers.emplace_back([&, w] {
            workerIds[static_cast<std::size_t>(w)] = std::this_thread::get_id();
            // Anchors first (one per object), then the scratch slots.
            std::vector<THolder<LifetimeProbe>> mine(seeds);
            mine.resize(kObjects + kSlots);
            seeded.count_down();
            seedsDropped.wait();

            auto leaving = [&](std::size_t slot, const LifetimeProbe* incoming) {
                const LifetimeProbe* old = mine[slot].Get();
                if (!old || old == incoming)
                    return;
                if (std::count_if(mine.begin(), mine.end(), [&](const auto& h) { return h.Get() == old; }) == 1)
                    records[static_cast<std::size_t>(old->Id())].ownersLeft.fetch_sub(1);
            };

            Lcg rng{static_cast<std::uint64_t>(w) * 7919 + 1};
            for (int step = 0; step < kSteps; ++step) {
                const auto slot = static_cast<std::size_t>(kObjects + rng.Next(kSlots));
                const auto from = static_cast<std::size_t>(rng.Next(kObjects + kSlots));
                switch (rng.Next(5)) {
                case 0: // copy-assign, self-assignment included
                    leaving(slot, mine[from].Get());
                    mine[slot] = mine[from];
                    break;
                case 1: // move-assign between scratch slots
                    if (from >= kObjects && mine[from]) {
                        leaving(slot, mine[from].Get());
                        mine[slot] = std::move(mine[from]);
                    }
                    break;
                case 2: // cast to the other face and use it
                    if (auto scratch = THolder<IProbeScratch>::DynamicCast(mine[from])) {
                        scratch->Touch(w);
                        ++touches[static_cast<std::size_t>(w)][static_cast<std::size_t>(mine[from]->Id())];
                    }
                    break;
                case 3: // drop a scratch slot
                    leaving(slot, nullptr);
                    mine[slot] = nullptr;
                    break;
                case 4: // now and then drop an anchor
                    if (rng.Next(kSteps / kObjects / 2) == 0) {
                        leaving(from, nullptr);
                        mine[from] = nullptr;
                    }
                    break;
                }
            }
            for (std::size_t slot = 0; slot < mine.size(); ++slot) {
                leaving(slot, nullptr);
                mine[slot] = nullptr;
            }
        });
    }

    seeded.wait();
    for (auto& r : records)
        r.ownersLeft.fetch_sub(1);
    seeds.clear();
    seedsDropped.count_down();
    for (auto& t : workers)
        t.join();

    for (int i = 0; i < kObjects; ++i) {
        SCOPED_TRACE(i);
        long expectedTouches = 0;
        for (const auto& perWorker : touches)
            expectedTouches += perWorker[static_cast<std::size_t>(i)];
        ExpectDeletedOnceByAWorker(records[static_cast<std::size_t>(i)], expectedTouches, workerIds);
    }
}

// Rounds in which every thread drops its copy of one object at the same moment: whichever thread's
// release comes last deletes it, once, after all the others.
TEST(THolderThreads, SimultaneousLastReleases)
{
    constexpr int kRounds = 300;
    std::deque<LifetimeRecord> records(kRounds);
    std::vector<THolder<LifetimeProbe>> objects(kRounds);
    for (int round = 0; round < kRounds; ++round) {
        records[static_cast<std::size_t>(round)].ownersLeft = kThreads;
        objects[static_cast<std::size_t>(round)] = new LifetimeProbe(records[static_cast<std::size_t>(round)], round);
    }

    std::vector<std::thread::id> workerIds(kThreads);
    std::barrier copied(kThreads + 1);
    std::barrier dropped(kThreads + 1);
    std::vector<std::thread> workers;
    for (int w = 0; w < kThreads; ++w) {
        workers.emplace_back([&, w] {
            workerIds[static_cast<std::size_t>(w)] = std::this_thread::get_id();
            for (int round = 0; round < kRounds; ++round) {
                THolder<LifetimeProbe> mine = objects[static_cast<std::size_t>(round)];
                copied.arrive_and_wait();
                copied.arrive_and_wait(); // the main thread has let go of its holder
                mine->Touch(w);
                records[static_cast<std::size_t>(round)].ownersLeft.fetch_sub(1);
                mine = nullptr;
                dropped.arrive_and_wait();
            }
        });
    }
    for (int round = 0; round < kRounds; ++round) {
        copied.arrive_and_wait();
        objects[static_cast<std::size_t>(round)] = nullptr;
        EXPECT_EQ(records[static_cast<std::size_t>(round)].deletions, 0);
        copied.arrive_and_wait();
        dropped.arrive_and_wait();
    }
    for (auto& t : workers)
        t.join();

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        ExpectDeletedOnceByAWorker(records[static_cast<std::size_t>(round)], kThreads, workerIds);
    }
}

} // namespace
