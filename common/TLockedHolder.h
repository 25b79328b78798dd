#pragma once

#include "common/MTCriticalSection.h"
#include "common/MTReferencedTypeBase.h"

#include <atomic>
#include <utility>

namespace MTObjects {

// One value (a holder or a plain record) guarded by the owner's shared lock, so that all such
// members of one owner exclude each other. The changed flag lets a polling reader skip the lock
// when nothing new was set.
template <class T>
class TLockedHolder {
public:
    explicit TLockedHolder(THolder<SharedCriticalSectionImpl> sharedLock) : lock(std::move(sharedLock)) {}
    TLockedHolder(const TLockedHolder&) = delete;
    TLockedHolder& operator=(const TLockedHolder&) = delete;

    T Set(const T& v)
    {
        SharedCriticalSectionLocker locker(lock);
        value = v;
        changed.store(true, std::memory_order_release);
        return v;
    }

    T Get() const
    {
        SharedCriticalSectionLocker locker(lock);
        return value;
    }

    // Copies the value into out when it was set since the last copy; true when it did.
    bool GetIfChanged(T& out)
    {
        if (!changed.load(std::memory_order_acquire))
            return false;
        SharedCriticalSectionLocker locker(lock);
        out = value;
        changed.store(false, std::memory_order_release);
        return true;
    }

private:
    THolder<SharedCriticalSectionImpl> lock;
    T value{};
    std::atomic<bool> changed{true};
};

} // namespace MTObjects
