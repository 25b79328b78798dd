/*
 * Reads the process's account and group membership from the user and group databases. The
 * reentrant lookups start with a 16 KiB buffer and double it for as long as the call reports
 * ERANGE. The name and home folder come from the entry of the effective uid, with an environment
 * variable overriding the name and HOME standing in for the home folder when there is no entry.
 */
#include "platform/UserAccount.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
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
    // Any other error ends the loop with `found` left null, which gives nothing.
    while (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr) {
        return std::nullopt;
    }
    // Missing fields become empty strings instead of null pointers.
    return PasswdEntry{found->pw_name != nullptr ? found->pw_name : "", found->pw_dir != nullptr ? found->pw_dir : ""};
}

} // namespace

std::string accountName()
{
    // Checked before the passwd entry; an empty value is ignored.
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
    // "/home/a//" becomes "/home/a", while a lone "/" stays.
    while (home.size() > 1 && home.back() == '/') {
        home.pop_back();
    }
    return home;
}

bool uidInGroup(uid_t uid, const std::string& group)
{
    std::vector<char> userBuffer(16384);
    passwd user{};
    passwd* foundUser = nullptr;
    while (getpwuid_r(uid, &user, userBuffer.data(), userBuffer.size(), &foundUser) == ERANGE) {
        userBuffer.resize(userBuffer.size() * 2);
    }
    std::vector<char> groupBuffer(16384);
    struct group entry{};
    struct group* foundGroup = nullptr;
    while (getgrnam_r(group.c_str(), &entry, groupBuffer.data(), groupBuffer.size(), &foundGroup) == ERANGE) {
        groupBuffer.resize(groupBuffer.size() * 2);
    }
    // An unknown uid or an unknown group both mean not a member.
    if (foundUser == nullptr || foundGroup == nullptr) {
        return false;
    }
    // A primary group need not be named in the group's member list, so it is compared by gid.
    if (user.pw_gid == entry.gr_gid) {
        return true;
    }
    for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
        // Members are listed by name, so the user's name is compared.
        if (std::string_view(*member) == user.pw_name) {
            return true;
        }
    }
    return false;
}

} // namespace platform
