#pragma once

#include "platform/Export.h"

#include <string>

namespace platform {

// A shared library opened with dlopen. Libraries are opened with RTLD_NODELETE: closing one never
// unmaps its code, so an object it created may be released after its library was closed.
class VT_API SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Opens the file at `path` (a path, never a name searched for); false with the loader's message
    // in `error` when it cannot.
    bool Open(const std::string& path, std::string* error);
    bool IsOpen() const { return handle != nullptr; }
    // Address of the exported symbol, or null.
    void* Symbol(const char* name) const;
    void Close();

private:
    void* handle = nullptr;
};

} // namespace platform
