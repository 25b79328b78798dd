#pragma once

#include "common/Export.h"
#include "common/MTReferencedTypeBase.h"

#include <mutex>

namespace MTObjects {

// A recursive lock: the owning thread may enter again, which owners' compound operations rely on
// (they take a container's lock, then call the container's own locked operations).
class VT_API CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter();
    void Leave();
    bool TryEnter();

private:
    std::recursive_mutex section;
};

// Enters the section for the locker's lifetime.
class VT_API CriticalSectionLocker {
public:
    explicit CriticalSectionLocker(CriticalSection* section);
    explicit CriticalSectionLocker(CriticalSection& lockedSection) : CriticalSectionLocker(&lockedSection) {}
    ~CriticalSectionLocker();
    CriticalSectionLocker(const CriticalSectionLocker&) = delete;
    CriticalSectionLocker& operator=(const CriticalSectionLocker&) = delete;

private:
    CriticalSection* section;
};

// One lock shared by several containers of one owner; created with new and held through THolders.
class VT_API SharedCriticalSectionImpl : public CriticalSection, public MTReferencedTypeBase {
public:
    SharedCriticalSectionImpl();
    bool IsObjectValid() const override;

protected:
    ~SharedCriticalSectionImpl() override;
};

// Keeps its own reference, so the section outlives every thread that is inside it.
class VT_API SharedCriticalSectionLocker {
public:
    explicit SharedCriticalSectionLocker(const THolder<SharedCriticalSectionImpl>& section);
    ~SharedCriticalSectionLocker();
    SharedCriticalSectionLocker(const SharedCriticalSectionLocker&) = delete;
    SharedCriticalSectionLocker& operator=(const SharedCriticalSectionLocker&) = delete;

private:
    THolder<SharedCriticalSectionImpl> section;
};

} // namespace MTObjects
