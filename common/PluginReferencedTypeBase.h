#pragma once

#include "common/Export.h"
#include "common/ReferenceCount.h"

namespace mto {

// Counted base exported for programs and plug-ins built against the core library. Unlike the
// MTObjects base, counting and validity go through virtual slots, in this order: destructor,
// AddRef, Release, IsValid, IsObjectValid.
class VT_API MTReferencedTypeBase {
public:
    MTReferencedTypeBase() noexcept;
    // A copy starts unowned (count 0); assignment keeps the target's count.
    MTReferencedTypeBase(const MTReferencedTypeBase& other) noexcept;
    MTReferencedTypeBase& operator=(const MTReferencedTypeBase& other) noexcept;

protected:
    virtual ~MTReferencedTypeBase();
    virtual void AddRef() const noexcept;
    // Deletes the object when the count reaches zero.
    virtual void Release() const noexcept;

public:
    virtual bool IsValid() const;
    virtual bool IsObjectValid() const = 0;

private:
    mutable MTObjects::ReferenceCount refCount;
};

} // namespace mto
