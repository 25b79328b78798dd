#pragma once

#include "common/MTCriticalSection.h"
#include "platform/BoundedSemaphore.h"

#include <list>
#include <utility>

namespace MTObjects {

// FIFO under its own lock. Pop and Front on an empty queue give the instance's empty value.
// Consumers poll with Count and Pop; the semaphore only marks the empty-to-one transition.
template <class T>
class TLockedQueue {
public:
    explicit TLockedQueue(T emptyResult = T{}) : emptyValue(std::move(emptyResult)) {}
    TLockedQueue(const TLockedQueue&) = delete;
    TLockedQueue& operator=(const TLockedQueue&) = delete;

    void Push(const T& item)
    {
        CriticalSectionLocker locker(lock);
        list.push_back(item);
        if (list.size() == 1)
            semaphore.Release();
    }

    T Pop()
    {
        CriticalSectionLocker locker(lock);
        if (list.empty())
            return emptyValue;
        T item = std::move(list.front());
        list.pop_front();
        return item;
    }

    // A copy taken under the lock: a pointer into the list would dangle once another thread pops.
    T Front() const
    {
        CriticalSectionLocker locker(lock);
        return list.empty() ? emptyValue : list.front();
    }

    int Count() const
    {
        CriticalSectionLocker locker(lock);
        return static_cast<int>(list.size());
    }

    // Count of the item-arrived semaphore (0 or 1): nothing takes it, so it stays set once raised.
    int SignalCount() const { return semaphore.Count(); }

private:
    std::list<T> list;
    mutable CriticalSection lock;
    T emptyValue;
    platform::BoundedSemaphore semaphore{0, 1};
};

} // namespace MTObjects
