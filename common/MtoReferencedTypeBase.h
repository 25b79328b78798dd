#pragma once

#include "common/Export.h"

#include <atomic>
#include <cstdint>

namespace mto {

// Counted base exported for programs and plug-ins built against the core library. Unlike the
// MTObjects base, counting and validity go through virtual slots, in this order: destructor,
// AddRef, Release, IsValid, IsObjectValid.
class VT_API MTReferencedTypeBase {
public:
    MTReferencedTypeBase() noexcept;
    // A copy is a new object: it starts unowned instead of inheriting the source's count.
    MTReferencedTypeBase(const MTReferencedTypeBase& other) noexcept;
    // Assignment copies state, never ownership: the target keeps its own count.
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
    mutable std::atomic<std::int32_t> refCount;
};

} // namespace mto
