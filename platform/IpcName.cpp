/*
 * Builds IPC names from an environment-chosen prefix plus the caller's name, returning empty text
 * whenever the result could not be a single shared-memory path component.
 */
#include "platform/IpcName.h"

#include <cstdlib>

namespace platform {

std::string ipcPrefix()
{
    const char* prefix = std::getenv("VELMAR_IPC_PREFIX");
    return prefix != nullptr && *prefix != '\0' ? std::string(prefix) : std::string("VelmarTolvane.");
}

std::string ipcName(std::string_view name)
{
    if (name.empty()) {
        return {};
    }
    std::string full = ipcPrefix();
    full.append(name);
    if (full.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
        return {};
    }
    return full;
}

} // namespace platform
