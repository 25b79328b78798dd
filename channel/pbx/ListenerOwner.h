#pragma once

#include "common/CritLock.h"

// The link from an engine listener back to the object that owns it. The engine may keep the listener
// after the owner is gone (a call still holds it), so the owner clears the link when it goes, and that
// waits for an event that is using the owner right now.
template <class Owner>
class ListenerOwner {
public:
    void set(Owner* owner)
    {
        CCritLock lock(m_lock);
        m_owner = owner;
    }

    // Runs `work(owner)` while the owner cannot go; nothing without an owner.
    template <class Work>
    void with(Work&& work)
    {
        CCritLock lock(m_lock);
        if (m_owner)
            work(*m_owner);
    }

private:
    CCriticalSection m_lock;
    Owner* m_owner = nullptr;
};
