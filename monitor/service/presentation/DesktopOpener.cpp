/*
 * Opens a path or a link by starting xdg-open detached. When the process runs as root and SUDO_UID
 * or PKEXEC_UID holds a valid uid, that account's passwd entry and group list are looked up first,
 * and the opener is started as that account.
 */
#include "monitor/service/presentation/IDesktopOpener.h"

#include "common/FileLogger.h"
#include "monitor/service/programs/DetachedStart.h"

#include <cstdlib>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace monitor {
namespace {

// SUDO_UID, else PKEXEC_UID, as decimal digits only.
std::optional<uid_t> desktopUidVariable()
{
    for (const char* variable : {"SUDO_UID", "PKEXEC_UID"}) {
        const char* text = std::getenv(variable);
        if (text == nullptr || *text == '\0')
            continue;
        char* end = nullptr;
        const unsigned long value = std::strtoul(text, &end, 10);
        // strtoul would accept leading spaces or a sign and stop at trailing junk, so the first
        // character must be a digit and nothing may follow; uid 0 and values above 0xFFFFFFFE are
        // skipped too, and the next variable is tried.
        if (*end != '\0' || *text < '0' || *text > '9' || value == 0 || value > 0xFFFFFFFEul)
            continue;
        return static_cast<uid_t>(value);
    }
    return std::nullopt;
}

std::optional<CommandUser> commandUserOf(uid_t uid)
{
    // A fixed 16 KiB buffer with no retry: an entry that does not fit gives no user, and open then
    // refuses to start anything.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    CommandUser user;
    user.uid = entry.pw_uid;
    user.gid = entry.pw_gid;
    user.name = entry.pw_name;
    user.home = entry.pw_dir;
    int count = 32;
    user.groups.resize(static_cast<size_t>(count));
    // When 32 slots are too few, getgrouplist fails and sets count to the number it needs; the
    // second call uses that size, and the last resize trims the vector to the groups actually
    // written.
    if (getgrouplist(entry.pw_name, entry.pw_gid, user.groups.data(), &count) < 0) {
        user.groups.resize(static_cast<size_t>(count));
        if (getgrouplist(entry.pw_name, entry.pw_gid, user.groups.data(), &count) < 0)
            return std::nullopt;
    }
    user.groups.resize(static_cast<size_t>(count));
    return user;
}

} // namespace

std::optional<uid_t> desktopUserUid()
{
    return geteuid() == 0 ? desktopUidVariable() : std::nullopt;
}

bool CDesktopOpener::open(const std::string& pathOrLink)
{
    std::optional<CommandUser> user;
    if (const auto uid = desktopUserUid()) {
        user = commandUserOf(*uid);
        // A desktop user that cannot be looked up stops the open, so that the opener is not
        // started as root instead.
        if (!user) {
            logger()->log(CFileLogger::error, "Cannot open [%s] for desktop user %u", pathOrLink.c_str(),
                          static_cast<unsigned>(*uid));
            return false;
        }
    }
    // xdg-open knows no "--": a name with a leading "-" would be read as an option.
    if (pathOrLink.empty() || pathOrLink.front() == '-')
        return false;
    // A null user starts xdg-open as the current account.
    return startDetached({"xdg-open", pathOrLink}, user ? &*user : nullptr);
}

} // namespace monitor
