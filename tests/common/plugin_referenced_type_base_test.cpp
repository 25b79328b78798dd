/*
 * Tests mto::MTReferencedTypeBase by hand, calling AddRef and Release through Counted, whose
 * protected destructor raises a counter owned by the test. Objects start with no references. Each
 * test takes and drops references and checks that the object is deleted exactly when the last one
 * goes.
 */
#include "common/PluginReferencedTypeBase.h"

#include <gtest/gtest.h>

namespace {

// The twin is counted by hand: it has no holder of its own.
class Counted : public mto::MTReferencedTypeBase {
public:
    Counted(int& deletionCount, bool valid) : deletions(deletionCount), answersValid(valid) {}
    // Passes other to the base copy constructor, which the last test shows gives the copy its own
    // count rather than the source's.
    Counted(const Counted& other, int& deletionCount)
        : mto::MTReferencedTypeBase(other), deletions(deletionCount), answersValid(other.answersValid)
    {
    }

    bool IsObjectValid() const override { return answersValid; }
    void Take() const { AddRef(); }
    void Drop() const { Release(); }

protected:
    ~Counted() override { ++deletions; }

private:
    int& deletions;
    bool answersValid;
};

TEST(MtoReferencedTypeBase, DeletesWhenTheLastReferenceGoes)
{
    int deletions = 0;
    const Counted* object = new Counted(deletions, true);
    object->Take();
    object->Take();
    object->Drop();
    EXPECT_EQ(deletions, 0);
    object->Drop();
    EXPECT_EQ(deletions, 1);
}

TEST(MtoReferencedTypeBase, IsValidAnswersIsObjectValid)
{
    for (bool valid : {true, false}) {
        SCOPED_TRACE(valid);
        int deletions = 0;
        auto* object = new Counted(deletions, valid);
        object->Take();
        const mto::MTReferencedTypeBase& base = *object;
        // IsValid, called through the base, gives the override's answer for both true and false.
        EXPECT_EQ(base.IsValid(), valid);
        object->Drop();
        EXPECT_EQ(deletions, 1);
    }
}

TEST(MtoReferencedTypeBase, CopyStartsUnowned)
{
    int sourceDeletions = 0, copyDeletions = 0;
    auto* source = new Counted(sourceDeletions, true);
    source->Take();
    source->Take();
    // The copy's single Take and Drop deletes it while the source still holds two references.
    auto* copy = new Counted(*source, copyDeletions);
    copy->Take();
    copy->Drop();
    EXPECT_EQ(copyDeletions, 1);
    source->Drop();
    source->Drop();
    EXPECT_EQ(sourceDeletions, 1);
}

} // namespace
