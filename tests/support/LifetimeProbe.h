#pragma once

#include "common/MTReferencedTypeBase.h"

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace vt::test {

// What a probe leaves behind; owned by the test, so it outlives the probe it watches.
struct LifetimeRecord {
    std::atomic<int> deletions{0};
    // Owners that have not yet begun to drop their last holder; a test that shares the probe
    // sets it and each owner counts itself down just before it lets go.
    std::atomic<int> ownersLeft{0};
    int ownersLeftAtDeletion = -1;
    long touchesAtDeletion = -1;

    std::thread::id DeletedOn() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return deletedOn;
    }

    void NoteDeletion(int owners, long touches)
    {
        std::lock_guard<std::mutex> guard(mutex);
        deletedOn = std::this_thread::get_id();
        ownersLeftAtDeletion = owners;
        touchesAtDeletion = touches;
        deletions.fetch_add(1);
    }

private:
    mutable std::mutex mutex;
    std::thread::id deletedOn;
};

// Two faces that derive virtually from the counted base, as the engine's interfaces do.
class IProbeIdentity : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual int Id() const = 0;
};

class IProbeScratch : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual void Touch(int worker) = 0;
};

// Counted test object that records when, where and how often it is deleted.
class LifetimeProbe : public IProbeIdentity, public IProbeScratch {
public:
    static constexpr int kScratchSlots = 64;

    explicit LifetimeProbe(LifetimeRecord& lifetime, int id = 0, bool valid = true)
        : record(lifetime), identity(id), answersValid(valid)
    {
    }

    // A copy of another probe that reports to its own record.
    LifetimeProbe(const LifetimeProbe& other, LifetimeRecord& lifetime)
        : MTObjects::MTReferencedTypeBase(other), IProbeIdentity(other), IProbeScratch(other), record(lifetime),
          identity(other.identity), answersValid(other.answersValid)
    {
    }

    LifetimeProbe& operator=(const LifetimeProbe& other)
    {
        MTObjects::MTReferencedTypeBase::operator=(other);
        identity = other.identity;
        answersValid = other.answersValid;
        return *this;
    }

    bool IsObjectValid() const override { return answersValid; }
    int Id() const override { return identity; }

    // Plain writes from each worker: ThreadSanitizer reports them unless the deletion is ordered
    // after every owner's last use.
    void Touch(int worker) override { ++scratch[static_cast<std::size_t>(worker % kScratchSlots)]; }

    // Runs inside the destructor, before the deletion is recorded.
    std::function<void()> onDelete;

protected:
    ~LifetimeProbe() override
    {
        if (onDelete)
            onDelete();
        long total = 0;
        for (long n : scratch)
            total += n;
        record.NoteDeletion(record.ownersLeft.load(), total);
    }

private:
    LifetimeRecord& record;
    int identity;
    bool answersValid;
    std::array<long, kScratchSlots> scratch{};
};

} // namespace vt::test
