/*
 * Tests THolder, a reference-counted holder of objects that derive from MTReferencedTypeBase. It
 * uses LifetimeProbe objects, which write into a LifetimeRecord how often they were deleted and on
 * which thread. Each test creates probes with new and hands them to holders. It then checks
 * record.deletions after copies, moves, assignments, casts and drops: the count must be zero while
 * any holder remains and exactly one after the last goes. The probe's IProbeIdentity and
 * IProbeScratch faces are also held, and holders of every face must share one count. The probe's
 * onDelete hook lets a test see the holder's state while the old object is being deleted.
 */
#include "common/MTReferencedTypeBase.h"
#include "tests/support/LifetimeProbe.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <utility>

namespace {

using MTObjects::MTReferencedTypeBase;
using MTObjects::THolder;
using vt::test::IProbeIdentity;
using vt::test::IProbeScratch;
using vt::test::LifetimeProbe;
using vt::test::LifetimeRecord;

// An interface that the probe does not implement.
class IUnrelated : public virtual MTReferencedTypeBase {
public:
    // Unused is pure virtual and never called; the interface only serves as a target that a
    // DynamicCast from a probe face must fail to reach.
    virtual void Unused() = 0;
};

TEST(THolder, EmptyHolderTouchesNothing)
{
    // A holder built from nullptr and a default one are both empty, and copying or assigning
    // between them must touch no object; the empty holder converts to false.
    THolder<LifetimeProbe> fromNull(nullptr);
    THolder<LifetimeProbe> byDefault;
    EXPECT_EQ(fromNull.Get(), nullptr);
    EXPECT_TRUE(fromNull.IsNullOrInvalid());
    EXPECT_TRUE(byDefault.IsNullOrInvalid());
    THolder<LifetimeProbe> copy = fromNull;
    copy = byDefault;
    EXPECT_FALSE(copy);
}

TEST(THolder, LastHolderDeletesExactlyOnce)
{
    LifetimeRecord record;
    {
        // The copies into second and third raise the shared count, and leaving the inner scope
        // lowers it again without deleting, since first still holds the probe.
        THolder<LifetimeProbe> first = new LifetimeProbe(record);
        {
            THolder<LifetimeProbe> second = first;
            THolder<LifetimeProbe> third;
            third = second;
        }
        EXPECT_EQ(record.deletions, 0);
        // Moving hands over the reference instead of adding one, so first becomes empty and
        // nothing is deleted until moved leaves scope, on this thread.
        THolder<LifetimeProbe> moved = std::move(first);
        EXPECT_FALSE(first);
        EXPECT_EQ(record.deletions, 0);
    }
    EXPECT_EQ(record.deletions, 1);
    EXPECT_EQ(record.DeletedOn(), std::this_thread::get_id());
}

TEST(THolder, IsNullOrInvalid)
{
    struct Case {
        const char* name;
        bool present;
        bool valid;
        bool expected;
    };
    // IsNullOrInvalid is true for an empty holder and also for an object that answers invalid, yet
    // that object is still held and is deleted exactly once when its holder goes.
    const Case cases[] = {
        {"empty", false, true, true},
        {"valid object", true, true, false},
        {"object that answers invalid", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LifetimeRecord record;
        {
            THolder<LifetimeProbe> holder = c.present ? new LifetimeProbe(record, 0, c.valid) : nullptr;
            EXPECT_EQ(holder.IsNullOrInvalid(), c.expected);
            EXPECT_EQ(holder.Get() != nullptr, c.present);
        }
        EXPECT_EQ(record.deletions, c.present ? 1 : 0);
    }
}

TEST(THolder, SelfAssignmentKeepsTheOnlyReference)
{
    LifetimeRecord record;
    THolder<LifetimeProbe> holder = new LifetimeProbe(record);
    auto& alias = holder;
    // Copy and move self-assignment through an alias must keep the one reference; releasing before
    // storing would delete the probe while the holder still names it.
    holder = alias;
    EXPECT_EQ(record.deletions, 0);
    holder = std::move(alias);
    EXPECT_EQ(record.deletions, 0);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->Id(), 0);
    // Assigning nullptr drops the only reference, so the deletion happens at this point.
    holder = nullptr;
    EXPECT_EQ(record.deletions, 1);
}

// The old object's destructor must find the holder already pointing at the new object, never at itself.
TEST(THolder, AssignmentStoresTheNewObjectBeforeReleasingTheOld)
{
    struct Case {
        const char* name;
        bool move;
        bool toEmpty;
    };
    const Case cases[] = {
        {"copy", false, false},
        {"move", true, false},
        {"copy of an empty holder", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LifetimeRecord oldRecord, newRecord;
        THolder<LifetimeProbe> holder = new LifetimeProbe(oldRecord, 1);
        THolder<LifetimeProbe> incoming = c.toEmpty ? nullptr : new LifetimeProbe(newRecord, 2);
        LifetimeProbe* const expected = incoming.Get();
        LifetimeProbe* seenDuringDelete = holder.Get();
        int idSeen = -1;
        // The hook runs while the old probe is deleted and records what the holder points to at
        // that moment. seenDuringDelete starts as the old probe, so a hook that never ran fails
        // the check.
        holder->onDelete = [&] {
            seenDuringDelete = holder.Get();
            if (holder)
                idSeen = holder->Id();
        };
        if (c.move)
            holder = std::move(incoming);
        else
            holder = incoming;
        EXPECT_EQ(oldRecord.deletions, 1);
        EXPECT_EQ(seenDuringDelete, expected);
        // For an empty incoming holder the hook sees an empty holder and idSeen stays -1;
        // otherwise it reads id 2 from the new probe, which stays alive.
        EXPECT_EQ(idSeen, c.toEmpty ? -1 : 2);
        EXPECT_EQ(newRecord.deletions, 0);
    }
}

TEST(THolder, LastHolderDroppedOnAnotherThreadDeletesThere)
{
    LifetimeRecord record;
    THolder<LifetimeProbe> holder = new LifetimeProbe(record);
    std::latch creatorLetGo(1);
    std::thread::id dropper;
    // The lambda captures a copy, so the count is two before the main thread drops its own. The
    // latch makes the worker drop its copy only afterwards, so the worker's drop is the last and
    // the deletion runs on the worker's thread.
    std::thread worker([copy = holder, &creatorLetGo, &dropper]() mutable {
        dropper = std::this_thread::get_id();
        creatorLetGo.wait();
        copy = nullptr;
    });
    holder = nullptr; // the worker's copy keeps the object alive
    EXPECT_EQ(record.deletions, 0);
    creatorLetGo.count_down();
    worker.join();
    EXPECT_EQ(record.deletions, 1);
    EXPECT_EQ(record.DeletedOn(), dropper);
    EXPECT_NE(record.DeletedOn(), std::this_thread::get_id());
}

TEST(THolder, FacesOfOneObjectShareOneCount)
{
    LifetimeRecord record;
    THolder<LifetimeProbe> probe = new LifetimeProbe(record, 7);
    // Holders of both interfaces and of the base, all built from the probe holder, count on the
    // one object, so only dropping the fourth holder deletes it.
    THolder<IProbeIdentity> identity = probe;
    THolder<IProbeScratch> scratch = probe;
    THolder<MTReferencedTypeBase> base = identity;
    EXPECT_EQ(static_cast<void*>(identity.Get()), static_cast<void*>(static_cast<IProbeIdentity*>(probe.Get())));
    probe = nullptr;
    identity = nullptr;
    scratch = nullptr;
    EXPECT_EQ(record.deletions, 0);
    base = nullptr;
    EXPECT_EQ(record.deletions, 1);
}

TEST(THolder, DynamicCastAcrossVirtualBases)
{
    LifetimeRecord record;
    {
        THolder<IProbeIdentity> identity = new LifetimeProbe(record, 5);

        // A sideways cast between two interfaces of the probe needs a dynamic cast through the
        // virtual bases. The Touch(0) here is what touchesAtDeletion later counts as 1.
        THolder<IProbeScratch> sideways = THolder<IProbeScratch>::DynamicCast(identity);
        ASSERT_TRUE(sideways);
        sideways->Touch(0);

        THolder<MTReferencedTypeBase> base = THolder<MTReferencedTypeBase>::DynamicCast(identity);
        THolder<IProbeIdentity> down = THolder<IProbeIdentity>::DynamicCast(base);
        ASSERT_TRUE(down);
        EXPECT_EQ(down->Id(), 5);

        THolder<IProbeIdentity> same = THolder<IProbeIdentity>::DynamicCast(identity);
        EXPECT_EQ(same.Get(), identity.Get());

        // A failed cast is empty and leaves the source's reference alone.
        THolder<IUnrelated> unrelated = THolder<IUnrelated>::DynamicCast(identity);
        EXPECT_FALSE(unrelated);
        // Casting a temporary empty holder also gives an empty holder.
        THolder<IUnrelated> fromEmpty = THolder<IUnrelated>::DynamicCast(THolder<IProbeIdentity>());
        EXPECT_FALSE(fromEmpty);

        // Once every cast result is dropped, identity is the last holder, so the probe is deleted
        // only when identity leaves the scope.
        sideways = nullptr;
        base = nullptr;
        down = nullptr;
        same = nullptr;
        EXPECT_EQ(record.deletions, 0);
        EXPECT_EQ(identity->Id(), 5);
    }
    EXPECT_EQ(record.deletions, 1);
    EXPECT_EQ(record.touchesAtDeletion, 1);
}

// A copied object is a new object: it must not inherit the holders of its source.
TEST(MTReferencedTypeBase, CopyStartsUnownedAndAssignmentKeepsTheTargetCount)
{
    LifetimeRecord sourceRecord, copyRecord, targetRecord;
    THolder<LifetimeProbe> source = new LifetimeProbe(sourceRecord, 3);
    THolder<LifetimeProbe> sourceAgain = source;

    // The copy constructor takes the source's id 3 but a fresh count. Dropping the copy's one
    // holder deletes it even though source has two holders.
    THolder<LifetimeProbe> copy = new LifetimeProbe(*source, copyRecord);
    EXPECT_EQ(copy->Id(), 3);
    copy = nullptr;
    EXPECT_EQ(copyRecord.deletions, 1) << "a copy that took the source's count would outlive its last holder";

    THolder<LifetimeProbe> target = new LifetimeProbe(targetRecord, 4);
    *target = *source;
    // Assignment copies the id but keeps the target's own count of one. So target = nullptr
    // deletes it, while source still needs both of its holders dropped.
    EXPECT_EQ(target->Id(), 3);
    target = nullptr;
    EXPECT_EQ(targetRecord.deletions, 1);

    source = nullptr;
    EXPECT_EQ(sourceRecord.deletions, 0);
    sourceAgain = nullptr;
    EXPECT_EQ(sourceRecord.deletions, 1);
}

} // namespace
