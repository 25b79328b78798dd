/*
 * Wraps one reference-counted SLParamList with copy-on-write. Copies and handle construction only
 * add a reference, and every write goes through Writable, which clones the list while others still
 * reference it. Getters return null or -1 when there is no list.
 */
#include "engine/sl/ParamListHolder.h"

#include "engine/sl/SLParamList.h"

#include <utility>

namespace SL {

ParamListHolder::ParamListHolder(_tag_HSLPARAMLIST handle) noexcept : list(SLDuplicateHandle(handle))
{
}

ParamListHolder::ParamListHolder(const ParamListHolder& other) noexcept : list(SLDuplicateHandle(other.list))
{
}

// The moved-from holder is left empty, so its destructor closes nothing.
ParamListHolder::ParamListHolder(ParamListHolder&& other) noexcept : list(std::exchange(other.list, nullptr))
{
}

ParamListHolder& ParamListHolder::operator=(const ParamListHolder& other) noexcept
{
    // Reference the new list before dropping the old one, so self-assignment is harmless.
    SLParamList* old = std::exchange(list, SLDuplicateHandle(other.list));
    SLCloseHandle(old);
    return *this;
}

ParamListHolder& ParamListHolder::operator=(ParamListHolder&& other) noexcept
{
    if (this != &other)
        SLCloseHandle(std::exchange(list, std::exchange(other.list, nullptr)));
    return *this;
}

ParamListHolder::~ParamListHolder()
{
    SLCloseHandle(list);
}

void ParamListHolder::NewList()
{
    // The new list starts with one reference, which this holder owns; the old reference is dropped
    // only after the swap.
    SLCloseHandle(std::exchange(list, SLParamList::Create()));
}

SLParamList* ParamListHolder::Writable()
{
    // With two holders sharing a list (refs 2), the writer takes a clone (refs 1) and closes the
    // original, leaving refs 1 for the other holder.
    if (list && list->IsShared())
        SLCloseHandle(std::exchange(list, list->Clone()));
    return list;
}

__tag_SL_ERROR ParamListHolder::SetString(const char* key, const char* value)
{
    // Writable would return null with no list, so this check keeps Set off a null pointer.
    if (!list)
        return SL_ERROR_INVALID_HANDLE;
    if (!key || !value)
        return SL_ERROR_INVALID_ARG;
    Writable()->Set(key, std::string(value));
    return SL_OK;
}

__tag_SL_ERROR ParamListHolder::SetInt32(const char* key, std::int32_t value)
{
    if (!list)
        return SL_ERROR_INVALID_HANDLE;
    if (!key)
        return SL_ERROR_INVALID_ARG;
    Writable()->Set(key, value);
    return SL_OK;
}

const char* ParamListHolder::GetString(const char* key) const
{
    const SLParamList::Entry* entry = list && key ? list->Find(key) : nullptr;
    // get_if yields null when the key holds an integer.
    const auto* text = entry ? std::get_if<std::string>(&entry->value) : nullptr;
    return text ? text->c_str() : nullptr;
}

std::int32_t ParamListHolder::GetInt32(const char* key) const
{
    const SLParamList::Entry* entry = list && key ? list->Find(key) : nullptr;
    const auto* number = entry ? std::get_if<std::int32_t>(&entry->value) : nullptr;
    // A stored -1 reads the same as a missing key; Exists tells them apart.
    return number ? *number : -1;
}

bool ParamListHolder::Exists(const char* key) const
{
    return list && key && list->Find(key);
}

const char* ParamListHolder::GetFirst() const
{
    const SLParamList::Entry* entry = list ? list->At(0) : nullptr;
    return entry ? entry->key.c_str() : nullptr;
}

const char* ParamListHolder::GetNext(const char* key) const
{
    if (!list || !key)
        return nullptr;
    auto position = list->PositionOf(key);
    // The last key gives position + 1 past the end, which At maps to null.
    const SLParamList::Entry* entry = position == SLParamList::npos ? nullptr : list->At(position + 1);
    return entry ? entry->key.c_str() : nullptr;
}

} // namespace SL
