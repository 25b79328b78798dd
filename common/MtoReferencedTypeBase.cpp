/*
 * Implements the exported counted base over a plain atomic count. New and copied objects start at
 * zero, AddRef and Release adjust the count, and IsValid defers to the subclass's IsObjectValid.
 */
#include "common/MtoReferencedTypeBase.h"

namespace mto {

MTReferencedTypeBase::MTReferencedTypeBase() noexcept : refCount(0) {}

MTReferencedTypeBase::MTReferencedTypeBase(const MTReferencedTypeBase&) noexcept : refCount(0) {}

MTReferencedTypeBase& MTReferencedTypeBase::operator=(const MTReferencedTypeBase&) noexcept
{
    return *this;
}

MTReferencedTypeBase::~MTReferencedTypeBase() = default;

void MTReferencedTypeBase::AddRef() const noexcept
{
    refCount.fetch_add(1, std::memory_order_relaxed);
}

void MTReferencedTypeBase::Release() const noexcept
{
    // fetch_sub returns the old value, so 1 means this call dropped the last reference.
    if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

bool MTReferencedTypeBase::IsValid() const
{
    return IsObjectValid();
}

} // namespace mto
