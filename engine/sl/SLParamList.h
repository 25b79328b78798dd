#pragma once

#include "engine/sl/ParamListHolder.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

// The list behind a handle. Its entries are immutable and shared between a list and its private
// copies, so a copy costs one pointer per key and a text handed out stays where it is while any
// list still has that entry.
struct SLParamList {
    struct Entry {
        std::string key;
        std::variant<std::string, std::int32_t> value;
    };
    using EntryPtr = std::shared_ptr<const Entry>;

    // A new list has one reference, owned by whoever created it.
    static SLParamList* Create();
    SLParamList* Clone() const;

    void AddRef() noexcept;
    void Release() noexcept;
    bool IsShared() const noexcept;

    const Entry* Find(std::string_view key) const;
    const Entry* At(std::size_t position) const;
    // Position of the key in list order, or npos.
    std::size_t PositionOf(std::string_view key) const;
    void Set(std::string_view key, std::variant<std::string, std::int32_t> value);

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    SLParamList() = default;
    SLParamList(const SLParamList& other);
    SLParamList& operator=(const SLParamList&) = delete;

    std::atomic<std::int32_t> refs{1};
    std::vector<EntryPtr> entries;
    // Keys are views of the entries' own keys, which live as long as the entries.
    std::unordered_map<std::string_view, std::size_t> positions;
};
