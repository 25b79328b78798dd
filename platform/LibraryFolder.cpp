#include "platform/LibraryFolder.h"

#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdlib>

namespace platform {
namespace {

// An object of this file: wherever it is loaded from is the base library.
const char kAnchor = 0;

std::string canonical(const char* path)
{
    char resolved[PATH_MAX];
    return realpath(path, resolved) != nullptr ? std::string(resolved) : std::string();
}

} // namespace

std::string coreLibraryFolder()
{
    Dl_info info{};
    link_map* map = nullptr;
    std::string file;
    if (dladdr1(&kAnchor, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 && map != nullptr &&
        map->l_name != nullptr && map->l_name[0] != '\0') {
        file = canonical(map->l_name);
    } else {
        // The main program has no name in its link map.
        file = canonical("/proc/self/exe");
    }
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

} // namespace platform
