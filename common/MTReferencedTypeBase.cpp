#include "common/MTReferencedTypeBase.h"

namespace MTObjects {

MTReferencedTypeBase::MTReferencedTypeBase() noexcept : refCount(0) {}

MTReferencedTypeBase::MTReferencedTypeBase(const MTReferencedTypeBase&) noexcept : refCount(0) {}

MTReferencedTypeBase& MTReferencedTypeBase::operator=(const MTReferencedTypeBase&) noexcept
{
    return *this;
}

MTReferencedTypeBase::~MTReferencedTypeBase() = default;

void MTReferencedTypeBase::AddRef() noexcept
{
    refCount.fetch_add(1, std::memory_order_relaxed);
}

void MTReferencedTypeBase::Release() noexcept
{
    // acq_rel: every thread's last use of the object happens before the deleting thread's destructor.
    if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

bool MTReferencedTypeBase::IsValid() const
{
    return IsObjectValid();
}

bool MTReferencedTypeBase::IsValid()
{
    return IsObjectValid();
}

} // namespace MTObjects
