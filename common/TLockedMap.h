#pragma once

#include "common/MTCriticalSection.h"
#include "common/MTReferencedTypeBase.h"

#include <iterator>
#include <map>
#include <utility>

namespace MTObjects {

// Ordered map of holders under its own lock. Readers get holder copies and work on the objects
// after the lock is left; only a displaced or removed object is released under the lock.
template <class K, class V>
class TLockedMap {
public:
    TLockedMap() = default;
    TLockedMap(const TLockedMap&) = delete;
    TLockedMap& operator=(const TLockedMap&) = delete;

    THolder<V> Find(const K& key) const
    {
        CriticalSectionLocker locker(lock);
        auto it = map.find(key);
        return it == map.end() ? THolder<V>() : it->second;
    }

    // The argument's own reference goes when the call returns, after the lock is left.
    void Set(const K& key, THolder<V> value)
    {
        CriticalSectionLocker locker(lock);
        map[key] = value;
    }

    void Remove(const K& key)
    {
        CriticalSectionLocker locker(lock);
        auto it = map.find(key);
        if (it == map.end())
            return;
        // Take the holder out first, so the object's destructor (still under the lock) runs
        // against a map that no longer holds the node.
        THolder<V> removed = std::move(it->second);
        map.erase(it);
    }

    // The value at this position in ascending key order; empty when the index is out of range.
    THolder<V> GetAt(int index) const
    {
        CriticalSectionLocker locker(lock);
        if (index < 0 || index >= Count())
            return THolder<V>();
        return std::next(map.begin(), index)->second;
    }

    int Count() const
    {
        CriticalSectionLocker locker(lock);
        return static_cast<int>(map.size());
    }

    // The map's own lock, for an owner's compound operations (it may be entered again).
    CriticalSection& GetLock() const { return lock; }

private:
    std::map<K, THolder<V>> map;
    mutable CriticalSection lock;
};

} // namespace MTObjects
