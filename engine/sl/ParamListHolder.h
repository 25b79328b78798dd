#pragma once

#include "common/Export.h"

#include <cstdint>

// Parameter lists: named text and 32-bit integer values behind reference-counted handles. Codec
// formats, a call's media formats and attached call data are kept in them, and codec plug-ins hand
// formats over as handles.
//
// A handle owns one reference to its list. A list is never changed while it is shared: a holder that
// writes to a list that another holder or handle also references first takes a private copy. So a
// list may be read and copied on many threads at once, and a holder only writes to its own list.
//
// Codec plug-ins: GetFormatInfo returns a handle that its caller owns and closes with SLCloseHandle.
// Build the format in an SL::ParamListHolder (NewList, SetString, SetInt32) and return
// SLDuplicateHandle(holder): the caller then owns a reference of its own, independent of the holder.

struct SLParamList;
using _tag_HSLPARAMLIST = SLParamList*;

enum __tag_SL_ERROR : std::int32_t {
    SL_OK = 0,
    SL_ERROR_INVALID_HANDLE = 1, // the holder has no list
    SL_ERROR_INVALID_ARG = 2,    // a null key or value
};

// The handle of no list.
VT_API extern const _tag_HSLPARAMLIST INVALID_SL_HANDLE;

// Releases a handle that the caller owns. Holders built from it keep their own reference. Closing
// INVALID_SL_HANDLE does nothing.
VT_API void SLCloseHandle(_tag_HSLPARAMLIST handle);

// Adds a reference to the handle's list and returns the same handle, now also owned by the caller,
// who closes it with SLCloseHandle. INVALID_SL_HANDLE gives INVALID_SL_HANDLE.
VT_API _tag_HSLPARAMLIST SLDuplicateHandle(_tag_HSLPARAMLIST handle);

namespace SL {

// Holds one reference to a list, or none. Keys are matched exactly as written and are listed in the
// order they were first set. One holder object is not meant to be written on two threads at once;
// its const operations and copies may run on any number of threads together.
class VT_API ParamListHolder {
public:
    ParamListHolder() noexcept = default;
    // Takes a reference of its own: the handle's owner still closes the handle.
    explicit ParamListHolder(_tag_HSLPARAMLIST handle) noexcept;
    ParamListHolder(const ParamListHolder& other) noexcept;
    ParamListHolder(ParamListHolder&& other) noexcept;
    ParamListHolder& operator=(const ParamListHolder& other) noexcept;
    ParamListHolder& operator=(ParamListHolder&& other) noexcept;
    virtual ~ParamListHolder();

    // The held handle, borrowed: pass it on, but close it only after SLDuplicateHandle.
    operator _tag_HSLPARAMLIST() const noexcept { return list; }
    // True when no list is held.
    bool operator!() const noexcept { return list == nullptr; }

    // The holder now holds a new empty list.
    void NewList();

    // Add or replace a value; a key keeps its first position when it is replaced.
    __tag_SL_ERROR SetString(const char* key, const char* value);
    __tag_SL_ERROR SetInt32(const char* key, std::int32_t value);

    // Null when the key is absent or holds an integer. The text stays valid while this holder
    // keeps its list and the key is not set again.
    const char* GetString(const char* key) const;
    // -1 when the key is absent or holds a text.
    std::int32_t GetInt32(const char* key) const;
    bool Exists(const char* key) const;

    // Keys in list order: the first key, or the one after `key`; null past the end, on an empty
    // list, or when `key` is not in the list.
    const char* GetFirst() const;
    const char* GetNext(const char* key) const;

private:
    SLParamList* Writable();

    SLParamList* list = nullptr;
};

} // namespace SL
