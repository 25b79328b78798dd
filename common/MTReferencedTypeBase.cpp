/*
 * Implements the counted base: AddRef and Release move the shared count, and a Release for which
 * Decrement returns true deletes the object through its virtual destructor.
 */
#include "common/MTReferencedTypeBase.h"

namespace MTObjects {

MTReferencedTypeBase::MTReferencedTypeBase() noexcept = default;
MTReferencedTypeBase::MTReferencedTypeBase(const MTReferencedTypeBase&) noexcept = default;
MTReferencedTypeBase& MTReferencedTypeBase::operator=(const MTReferencedTypeBase&) noexcept = default;
MTReferencedTypeBase::~MTReferencedTypeBase() = default;

void MTReferencedTypeBase::AddRef() noexcept
{
    refCount.Increment();
}

void MTReferencedTypeBase::Release() noexcept
{
    if (refCount.Decrement())
        delete this;
}

// Both overloads defer to the derived class's IsObjectValid.
bool MTReferencedTypeBase::IsValid() const
{
    return IsObjectValid();
}

bool MTReferencedTypeBase::IsValid()
{
    return IsObjectValid();
}

} // namespace MTObjects
