/*
 * Keeps a critical section entered from construction until destruction.
 */
#include "common/CritLock.h"

CCritLock::CCritLock(CCriticalSection& section)
    : m_section(&section)
{
    m_section->lock();
}

CCritLock::~CCritLock()
{
    m_section->unlock();
}
