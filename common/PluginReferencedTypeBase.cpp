/*
 * Implements the same exported base over MTObjects::ReferenceCount. That type's own copy and
 * assignment keep counts out of copies, so these special members can all be defaulted.
 */
#include "common/PluginReferencedTypeBase.h"

namespace mto {

MTReferencedTypeBase::MTReferencedTypeBase() noexcept = default;
MTReferencedTypeBase::MTReferencedTypeBase(const MTReferencedTypeBase&) noexcept = default;
MTReferencedTypeBase& MTReferencedTypeBase::operator=(const MTReferencedTypeBase&) noexcept = default;
MTReferencedTypeBase::~MTReferencedTypeBase() = default;

void MTReferencedTypeBase::AddRef() const noexcept
{
    refCount.Increment();
}

void MTReferencedTypeBase::Release() const noexcept
{
    if (refCount.Decrement())
        delete this;
}

bool MTReferencedTypeBase::IsValid() const
{
    return IsObjectValid();
}

} // namespace mto
