#include "common/ModuleStrings.h"

#include "platform/LibraryFolder.h"
#include "platform/UserAccount.h"

#include <string>

namespace {

// Taken once, when the library is loaded, as the application object does.
struct ModuleStrings {
    std::string binPath = platform::coreLibraryFolder();
    std::string userName = platform::accountName();
};

const ModuleStrings& moduleStrings()
{
    static const ModuleStrings strings;
    return strings;
}

[[maybe_unused]] const ModuleStrings& takenAtLoad = moduleStrings();

} // namespace

const char* cmnGetBinPath()
{
    return moduleStrings().binPath.c_str();
}

const char* cmnGetUserName()
{
    return moduleStrings().userName.c_str();
}
