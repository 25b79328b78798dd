/*
 * Wraps a recursive mutex as an enterable section, with lockers that stay inside it for their
 * lifetime; the shared variant is reference counted, and its locker keeps a reference of its own.
 */
#include "common/MTCriticalSection.h"

#include <cassert>

namespace MTObjects {

CriticalSection::CriticalSection() = default;
CriticalSection::~CriticalSection() = default;

void CriticalSection::Enter()
{
    section.lock();
}

void CriticalSection::Leave()
{
    section.unlock();
}

bool CriticalSection::TryEnter()
{
    return section.try_lock();
}

CriticalSectionLocker::CriticalSectionLocker(CriticalSection* lockedSection) : section(lockedSection)
{
    section->Enter();
}

CriticalSectionLocker::~CriticalSectionLocker()
{
    section->Leave();
}

SharedCriticalSectionImpl::SharedCriticalSectionImpl() = default;
SharedCriticalSectionImpl::~SharedCriticalSectionImpl() = default;

bool SharedCriticalSectionImpl::IsObjectValid() const
{
    return true;
}

SharedCriticalSectionLocker::SharedCriticalSectionLocker(const THolder<SharedCriticalSectionImpl>& shared)
    : section(shared)
{
    assert(section && "a shared lock needs a section");
    section->Enter();
}

SharedCriticalSectionLocker::~SharedCriticalSectionLocker()
{
    // Leave runs in the body, before the member holder is destroyed, so the section is released
    // only after the thread has left it.
    section->Leave();
}

} // namespace MTObjects
