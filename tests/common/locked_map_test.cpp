/*
 * Single-thread tests of a TLockedMap from strings to LifetimeProbe objects. They cover lookup,
 * replacement, removal, ordered index access, holding the lock across several calls, and release
 * on destruction. The fixture's Fill creates one probe per key. Each probe's LifetimeRecord counts
 * deletions, so each test can see exactly when the map let an object go. Two tests hook a probe's
 * onDelete to look at the lock, or to call back into the map, while that object is being
 * destroyed.
 */
#include "common/TLockedMap.h"
#include "tests/support/LifetimeProbe.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace {

using MTObjects::CriticalSectionLocker;
using MTObjects::THolder;
using MTObjects::TLockedMap;
using vt::test::LifetimeProbe;
using vt::test::LifetimeRecord;

using ProbeMap = TLockedMap<std::string, LifetimeProbe>;

// records is a deque, so emplace_back leaves the earlier records in place while probes still refer
// to them. It is declared before map, so map is destroyed first and the records outlive every
// probe.
class TLockedMapTest : public ::testing::Test {
protected:
    // Files one probe per key, id = position in the list.
    void Fill(const std::vector<std::string>& keys)
    {
        // Each key's probe gets its position in the list as its id, so {"carol", "alice"} gives
        // carol 0 and alice 1.
        for (std::size_t i = 0; i < keys.size(); ++i)
            map.Set(keys[i], new LifetimeProbe(records.emplace_back(), static_cast<int>(i)));
    }

    std::deque<LifetimeRecord> records;
    ProbeMap map;
};

TEST_F(TLockedMapTest, FindOfAnAbsentKeyIsEmptyAndInsertsNothing)
{
    Fill({"alice"});
    EXPECT_FALSE(map.Find("bob"));
    EXPECT_EQ(map.Count(), 1);
    THolder<LifetimeProbe> found = map.Find("alice");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Id(), 0);
}

TEST_F(TLockedMapTest, SetOnAnExistingKeyReleasesTheDisplacedObject)
{
    Fill({"alice"});
    // The replacement's record is records[1]; alice's original is records[0].
    THolder<LifetimeProbe> replacement = new LifetimeProbe(records.emplace_back(), 9);
    map.Set("alice", replacement);
    EXPECT_EQ(records[0].deletions, 1);
    EXPECT_EQ(map.Count(), 1);
    EXPECT_EQ(map.Find("alice").Get(), replacement.Get());
    replacement = nullptr;
    EXPECT_EQ(records[1].deletions, 0) << "the map keeps its own reference";
}

TEST_F(TLockedMapTest, DisplacedObjectIsReleasedUnderTheLock)
{
    Fill({"alice"});
    bool lockedElsewhere = false;
    // The check runs on another thread, because the owning thread could re-enter the lock, which
    // would prove nothing. TryEnter failing there means Set still held the lock while the
    // displaced probe was destroyed.
    map.Find("alice")->onDelete = [&] {
        std::thread([&] {
            lockedElsewhere = !map.GetLock().TryEnter();
            if (!lockedElsewhere)
                map.GetLock().Leave();
        }).join();
    };
    map.Set("alice", nullptr);
    EXPECT_EQ(records[0].deletions, 1);
    EXPECT_TRUE(lockedElsewhere);
}

TEST_F(TLockedMapTest, RemoveOfAnAbsentKeyDoesNothing)
{
    Fill({"alice", "bob"});
    map.Remove("carol");
    EXPECT_EQ(map.Count(), 2);
    EXPECT_EQ(records[0].deletions + records[1].deletions, 0);
    map.Remove("alice");
    EXPECT_EQ(map.Count(), 1);
    EXPECT_EQ(records[0].deletions, 1);
    EXPECT_FALSE(map.Find("alice"));
}

// The removed object's destructor runs under the lock; calling back into the map must be safe.
TEST_F(TLockedMapTest, DestructorOfARemovedValueMayUseTheMap)
{
    Fill({"alice", "bob"});
    int countSeen = -1;
    bool aliceSeen = true;
    // This runs during Remove("alice") with the lock held. The entry is already gone by then, so
    // Count is 1 and Find comes back empty. The nested Remove of bob must also complete.
    map.Find("alice")->onDelete = [&] {
        countSeen = map.Count();
        aliceSeen = static_cast<bool>(map.Find("alice"));
        map.Remove("bob");
    };
    map.Remove("alice");
    EXPECT_EQ(countSeen, 1);
    EXPECT_FALSE(aliceSeen);
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(records[0].deletions, 1);
    EXPECT_EQ(records[1].deletions, 1);
}

// Keys in ascending order give alice (id 1), bob (id 2), carol (id 0). Any index outside 0–2,
// including negative and very large ones, yields an empty holder and adds no entry.
TEST_F(TLockedMapTest, GetAtWalksInAscendingKeyOrder)
{
    Fill({"carol", "alice", "bob"}); // ids 0, 1, 2
    struct Case {
        int index;
        int expectedId; // -1: empty
    };
    const Case cases[] = {{0, 1}, {1, 2}, {2, 0}, {3, -1}, {4, -1}, {-1, -1}, {1 << 30, -1}, {-(1 << 30), -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        THolder<LifetimeProbe> at = map.GetAt(c.index);
        EXPECT_EQ(at ? at->Id() : -1, c.expectedId);
    }
    EXPECT_EQ(map.Count(), 3);
}

TEST_F(TLockedMapTest, OwnerMayHoldTheLockAcrossSeveralOperations)
{
    Fill({"alice"});
    // The lock is held across the check and the Set, so no other thread can insert bob in between.
    // Nested calls re-enter the same lock. Afterwards, GetAt(0) (alice) and GetAt(1) (bob) hold
    // the same object.
    CriticalSectionLocker locker(map.GetLock());
    if (!map.Find("bob"))
        map.Set("bob", map.Find("alice"));
    EXPECT_EQ(map.Count(), 2);
    EXPECT_EQ(map.GetAt(1).Get(), map.GetAt(0).Get());
}

TEST_F(TLockedMapTest, DestroyingTheMapReleasesEveryValue)
{
    {
        // Each probe's record is appended to the fixture's records, so the loop below checks these
        // three.
        TLockedMap<int, LifetimeProbe> local;
        for (int key : {3, 1, 2})
            local.Set(key, new LifetimeProbe(records.emplace_back(), key));
    }
    for (const auto& r : records)
        EXPECT_EQ(r.deletions, 1);
}

} // namespace
