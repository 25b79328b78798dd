#include "common/TLockedHolder.h"
#include "tests/support/LifetimeProbe.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>

namespace {

using MTObjects::SharedCriticalSectionImpl;
using MTObjects::SharedCriticalSectionLocker;
using MTObjects::THolder;
using MTObjects::TLockedHolder;
using vt::test::LifetimeProbe;
using vt::test::LifetimeRecord;

struct Record {
    int state = 0;
    std::string peer;
};

TEST(TLockedHolder, GetIfChangedCopiesOncePerSet)
{
    TLockedHolder<Record> holder(new SharedCriticalSectionImpl);
    Record out;
    auto expectNoCopy = [&] {
        out = {-1, "untouched"};
        EXPECT_FALSE(holder.GetIfChanged(out));
        EXPECT_EQ(out.peer, "untouched");
    };

    // A fresh holder counts as changed: the first poll hands out the empty record.
    EXPECT_TRUE(holder.GetIfChanged(out));
    EXPECT_EQ(out.state, 0);
    EXPECT_EQ(out.peer, "");
    expectNoCopy();

    EXPECT_EQ(holder.Set(Record{3, "sip:100@pbx"}).peer, "sip:100@pbx");
    EXPECT_TRUE(holder.GetIfChanged(out));
    EXPECT_EQ(out.state, 3);
    EXPECT_EQ(out.peer, "sip:100@pbx");
    expectNoCopy();
    EXPECT_EQ(holder.Get().peer, "sip:100@pbx");
}

TEST(TLockedHolder, HoldsItsOwnReferences)
{
    LifetimeRecord first, second;
    THolder<SharedCriticalSectionImpl> section = new SharedCriticalSectionImpl;
    {
        TLockedHolder<THolder<LifetimeProbe>> holder(section);
        EXPECT_FALSE(holder.Get());
        holder.Set(new LifetimeProbe(first, 1));
        EXPECT_EQ(first.deletions, 0);
        EXPECT_EQ(holder.Get()->Id(), 1);
        holder.Set(new LifetimeProbe(second, 2));
        EXPECT_EQ(first.deletions, 1);
        EXPECT_EQ(second.deletions, 0);
    }
    EXPECT_EQ(second.deletions, 1);
    section->Enter(); // still alive after the holder let its reference go
    section->Leave();
}

// Every locked holder of one owner takes the owner's one section, also while the owner holds it.
TEST(TLockedHolder, MembersOfOneOwnerShareOneSection)
{
    THolder<SharedCriticalSectionImpl> section = new SharedCriticalSectionImpl;
    TLockedHolder<int> state(section);
    TLockedHolder<std::string> peer(section);

    // A value whose assignment looks, from another thread, whether the section is held.
    struct Witness {
        Witness() = default;
        explicit Witness(THolder<SharedCriticalSectionImpl> s) : section(std::move(s)) {}
        Witness(const Witness&) = default;
        THolder<SharedCriticalSectionImpl> section;
        bool heldElsewhere = false;
        Witness& operator=(const Witness& other)
        {
            std::thread([this, &other] {
                heldElsewhere = !other.section->TryEnter();
                if (!heldElsewhere)
                    other.section->Leave();
            }).join();
            section = other.section;
            return *this;
        }
    };
    TLockedHolder<Witness> witness(section);
    witness.Set(Witness(section));
    EXPECT_TRUE(witness.Get().heldElsewhere) << "Set assigns the value while the shared section is held";

    SharedCriticalSectionLocker owner(section); // the owner's compound update re-enters the section
    state.Set(2);
    peer.Set("alice");
    EXPECT_EQ(state.Get(), 2);
    EXPECT_EQ(peer.Get(), "alice");
}

} // namespace
