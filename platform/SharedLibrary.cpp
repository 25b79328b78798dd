#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace platform {

SharedLibrary::~SharedLibrary()
{
    Close();
}

bool SharedLibrary::Open(const std::string& path, std::string* error)
{
    Close();
    // A name without a slash would make dlopen search the library path instead of opening the file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle && error) {
        const char* message = ::dlerror();
        *error = message ? message : "cannot open " + file;
    }
    return handle != nullptr;
}

void* SharedLibrary::Symbol(const char* name) const
{
    return handle ? ::dlsym(handle, name) : nullptr;
}

void SharedLibrary::Close()
{
    if (handle) {
        ::dlclose(handle);
        handle = nullptr;
    }
}

} // namespace platform
