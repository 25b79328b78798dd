#include "engine/sl/SLParamList.h"

const _tag_HSLPARAMLIST INVALID_SL_HANDLE = nullptr;

void SLCloseHandle(_tag_HSLPARAMLIST handle)
{
    if (handle)
        handle->Release();
}

_tag_HSLPARAMLIST SLDuplicateHandle(_tag_HSLPARAMLIST handle)
{
    if (handle)
        handle->AddRef();
    return handle;
}

SLParamList* SLParamList::Create()
{
    return new SLParamList();
}

SLParamList::SLParamList(const SLParamList& other) : entries(other.entries), positions(other.positions)
{
}

SLParamList* SLParamList::Clone() const
{
    return new SLParamList(*this);
}

void SLParamList::AddRef() noexcept
{
    refs.fetch_add(1, std::memory_order_relaxed);
}

void SLParamList::Release() noexcept
{
    // acq_rel: every reader's last access happens before the delete on the releasing thread.
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

bool SLParamList::IsShared() const noexcept
{
    // acquire: pairs with the releases of former sharers, so their reads precede our writes.
    return refs.load(std::memory_order_acquire) != 1;
}

const SLParamList::Entry* SLParamList::Find(std::string_view key) const
{
    auto position = PositionOf(key);
    return position == npos ? nullptr : entries[position].get();
}

const SLParamList::Entry* SLParamList::At(std::size_t position) const
{
    return position < entries.size() ? entries[position].get() : nullptr;
}

std::size_t SLParamList::PositionOf(std::string_view key) const
{
    auto it = positions.find(key);
    return it == positions.end() ? npos : it->second;
}

void SLParamList::Set(std::string_view key, std::variant<std::string, std::int32_t> value)
{
    auto entry = std::make_shared<const Entry>(Entry{std::string(key), std::move(value)});
    auto it = positions.find(key);
    if (it == positions.end()) {
        positions.emplace(entry->key, entries.size());
        entries.push_back(std::move(entry));
        return;
    }
    // The map's key views the entry being replaced: re-key it to the new entry before that one goes.
    auto node = positions.extract(it);
    node.key() = entry->key;
    entries[node.mapped()] = std::move(entry);
    positions.insert(std::move(node));
}
