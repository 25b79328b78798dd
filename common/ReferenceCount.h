#pragma once

#include <atomic>
#include <cstdint>

namespace MTObjects {

// The interlocked count of a counted object. Copying an object never copies its owners: a copy
// starts at zero and assignment leaves the target's count alone.
class ReferenceCount {
public:
    ReferenceCount() noexcept = default;
    ReferenceCount(const ReferenceCount&) noexcept {}
    ReferenceCount& operator=(const ReferenceCount&) noexcept { return *this; }

    void Increment() noexcept { value.fetch_add(1, std::memory_order_relaxed); }

    // Takes a reference only while another is held: false once the count has reached zero (the owner's
    // destructor then runs, or waits to), so that a dying object is never taken up again.
    bool IncrementIfHeld() noexcept
    {
        std::int32_t seen = value.load(std::memory_order_relaxed);
        while (seen > 0) {
            if (value.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire, std::memory_order_relaxed))
                return true;
        }
        return false;
    }

    // True when this was the last reference. acq_rel: every owner's last use of the object
    // happens before the destructor that the caller then runs.
    bool Decrement() noexcept { return value.fetch_sub(1, std::memory_order_acq_rel) == 1; }

private:
    std::atomic<std::int32_t> value{0};
};

static_assert(sizeof(ReferenceCount) == sizeof(std::int32_t), "the count is one 32-bit field");

} // namespace MTObjects
