/*
 * Reads the client's path from the account's registry file, falling back to the machine's file.
 */
#include "channel/skypeclient/SkypeClientProgram.h"

#include "platform/KnownFolders.h"
#include "platform/PrivateProfile.h"

namespace {

constexpr const char* kRegistryKey = "SOFTWARE\\Skype\\Phone";
constexpr const char* kRegistryValue = "SkypePath";

} // namespace

std::string skypeClientProgram()
{
    std::string program = platform::iniReadString(platform::userRegistryFile(), kRegistryKey, kRegistryValue);
    // The machine file is read only when the account's file gives an empty value.
    if (program.empty())
        program = platform::iniReadString(platform::machineRegistryFile(), kRegistryKey, kRegistryValue);
    return program;
}
