/*
 * Tests CCritLock as a scoped guard on a CCriticalSection. A helper probes from a second thread
 * with try_lock whether the section is free, which shows that a guard holds the section for its
 * scope. Guards nested by the owning thread release it only at the outermost scope. A counter
 * raised by eight threads checks mutual exclusion.
 */
#include "common/CritLock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Whether another thread can enter the section right now (it leaves again at once).
bool freeForOtherThreads(CCriticalSection& section)
{
    bool entered = false;
    std::thread other([&] {
        // The probe must run on another thread: the owner may enter the section again, so its own
        // try_lock would succeed even while the section is held.
        entered = section.try_lock();
        if (entered) {
            section.unlock();
        }
    });
    other.join();
    return entered;
}

TEST(CritLock, HoldsTheSectionForItsScope)
{
    CCriticalSection section;
    {
        CCritLock guard(section);
        EXPECT_FALSE(freeForOtherThreads(section));
    }
    EXPECT_TRUE(freeForOtherThreads(section));
}

TEST(CritLock, OwnerMayEnterAgainAndLeavesOnlyAtTheOutermostScope)
{
    CCriticalSection section;
    {
        CCritLock outer(section);
        {
            CCritLock inner(section);
            EXPECT_FALSE(freeForOtherThreads(section));
        }
        EXPECT_FALSE(freeForOtherThreads(section));
    }
    EXPECT_TRUE(freeForOtherThreads(section));
}

TEST(CritLockThreads, KeepsThreadsOutOfEachOther)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    CCriticalSection section;
    long counter = 0; // deliberately plain: only the section protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                CCritLock guard(section);
                const long seen = counter;
                counter = seen + 1;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // With exclusion the count is 8 × 20000 = 160000. Any update lost between another thread's
    // read and write would leave it lower.
    EXPECT_EQ(counter, long{kThreads} * kRounds);
}

} // namespace
