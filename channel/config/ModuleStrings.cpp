#include "channel/config/ModuleStrings.h"

#include "platform/LibraryFolder.h"
#include "platform/UserAccount.h"

#include <string>

namespace {

struct ModuleStrings {
    std::string binPath = platform::coreLibraryFolder();
    std::string userName = platform::accountName();
};

// Built on first use, so that whatever asks while the library starts finds them.
const ModuleStrings& moduleStrings()
{
    static const ModuleStrings strings;
    return strings;
}

// No later than the library's load: the account is the one the process had then.
[[maybe_unused]] const ModuleStrings& takenWithTheLibrary = moduleStrings();

} // namespace

const char* cmnGetBinPath()
{
    return moduleStrings().binPath.c_str();
}

const char* cmnGetUserName()
{
    return moduleStrings().userName.c_str();
}
