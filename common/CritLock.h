#pragma once

#include "common/Export.h"

#include <mutex>

// A critical section: one thread at a time, and the thread inside may enter again.
// Usable with std::lock_guard and std::unique_lock as well as with CCritLock.
class VT_API CCriticalSection {
public:
    CCriticalSection() = default;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

private:
    std::recursive_mutex m_mutex;
};

// Scoped guard of a critical section: enters it on construction, leaves it on destruction.
class VT_API CCritLock {
public:
    explicit CCritLock(CCriticalSection& section);
    virtual ~CCritLock();

    CCritLock(const CCritLock&) = delete;
    CCritLock& operator=(const CCritLock&) = delete;

private:
    CCriticalSection* m_section;
};
