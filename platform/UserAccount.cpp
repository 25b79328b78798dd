#include "platform/UserAccount.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

namespace platform {
namespace {

struct PasswdEntry {
    std::string name;
    std::string home;
};

std::optional<PasswdEntry> effectiveUserEntry()
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    while (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr) {
        return std::nullopt;
    }
    return PasswdEntry{found->pw_name != nullptr ? found->pw_name : "", found->pw_dir != nullptr ? found->pw_dir : ""};
}

} // namespace

std::string accountName()
{
    if (const char* name = std::getenv("VELMAR_USER_NAME"); name != nullptr && *name != '\0') {
        return name;
    }
    const auto entry = effectiveUserEntry();
    return entry ? entry->name : std::string();
}

std::string homeFolder()
{
    std::string home;
    if (const auto entry = effectiveUserEntry()) {
        home = entry->home;
    } else if (const char* env = std::getenv("HOME"); env != nullptr) {
        home = env;
    }
    while (home.size() > 1 && home.back() == '/') {
        home.pop_back();
    }
    return home;
}

} // namespace platform
