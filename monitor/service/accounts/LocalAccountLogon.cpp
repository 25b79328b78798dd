/*
 * Decides whether a local account may log on, using its passwd, group and shadow entries read
 * through reentrant NSS calls. lookUp grows each call's buffer on ERANGE. checkLocalLogon first
 * requires the passwd entry. As root, it then compares crypt_r's hash of the password with the
 * shadow hash; for any other caller it asks isGroupMember instead.
 */
#include "monitor/service/accounts/LocalAccountLogon.h"

#include <crypt.h>
#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace monitor {
namespace {

// Buffers grow from 16 KiB to 32, 64 and so on up to 1 MiB; an entry still too large then reports
// ERANGE.
constexpr size_t kMaxEntryBuffer = 1u << 20;

// Calls a reentrant NSS look-up with a buffer that grows while the entry does not fit. False when there is
// no entry; errno then tells a failure (non-zero) from a missing entry (0).
template <typename Entry, typename Lookup>
bool lookUp(Entry& entry, std::vector<char>& buffer, Lookup lookup)
{
    buffer.resize(16384);
    Entry* found = nullptr;
    int error = 0;
    while ((error = lookup(&entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < kMaxEntryBuffer) {
        buffer.resize(buffer.size() * 2);
    }
    // The reentrant calls report through their return value, so errno is set here for callers to
    // read after lookUp returns.
    errno = found ? 0 : error;
    return found != nullptr;
}

bool passwordMatches(const char* password, const char* hash)
{
    // "!" and "*" entries (locked, no password) never match, since no hash produced by crypt starts so.
    if (!hash || !*hash || hash[0] == '!' || hash[0] == '*') return false;
    auto data = std::make_unique<crypt_data>();
    const char* computed = crypt_r(password, hash, data.get());
    // A result starting with '*' is treated as a crypt failure and never as a match.
    const bool matches = computed && computed[0] != '*' && std::strcmp(computed, hash) == 0;
    // The crypt_data held the derived hash, so it is cleared before it is freed.
    explicit_bzero(data.get(), sizeof(crypt_data));
    return matches;
}

} // namespace

bool isGroupMember(const std::string& user, const std::string& group)
{
    std::vector<char> groupBuffer;
    struct group groupEntry {};
    if (!lookUp(groupEntry, groupBuffer, [&](struct group* e, char* b, size_t n, struct group** f) {
            return getgrnam_r(group.c_str(), e, b, n, f);
        })) {
        return false;
    }
    // gr_mem lists only supplementary members; a user whose primary group this is shows only
    // through pw_gid, which is checked next.
    for (char** member = groupEntry.gr_mem; member && *member; ++member) {
        if (user == *member) return true;
    }
    std::vector<char> userBuffer;
    struct passwd userEntry {};
    return lookUp(userEntry, userBuffer, [&](struct passwd* e, char* b, size_t n, struct passwd** f) {
               return getpwnam_r(user.c_str(), e, b, n, f);
           }) &&
           userEntry.pw_gid == groupEntry.gr_gid;
}

int checkLocalLogon(const std::string& user, const std::string& password, const std::string& trustedGroup)
{
    std::vector<char> userBuffer;
    struct passwd userEntry {};
    if (!lookUp(userEntry, userBuffer, [&](struct passwd* e, char* b, size_t n, struct passwd** f) {
            return getpwnam_r(user.c_str(), e, b, n, f);
        })) {
        // A missing user with errno 0 becomes EACCES, the same result as a wrong password.
        return errno != 0 ? errno : EACCES;
    }
    // Without effective uid 0 the shadow entry cannot be read, so membership in the trusted group
    // decides.
    if (geteuid() != 0) return isGroupMember(user, trustedGroup) ? 0 : EACCES;

    std::vector<char> shadowBuffer;
    struct spwd shadowEntry {};
    const bool found = lookUp(shadowEntry, shadowBuffer, [&](struct spwd* e, char* b, size_t n, struct spwd** f) {
        return getspnam_r(user.c_str(), e, b, n, f);
    });
    // errno is saved now, because passwordMatches and explicit_bzero run before it is read.
    const int lookUpError = errno;
    const bool matches = found && passwordMatches(password.c_str(), shadowEntry.sp_pwdp);
    // The shadow buffer holds the stored hash, and it is cleared before any of the returns below.
    explicit_bzero(shadowBuffer.data(), shadowBuffer.size());
    // ENOENT and a missing entry both become EACCES; any other lookup failure is returned
    // unchanged.
    if (!found) return lookUpError != 0 && lookUpError != ENOENT ? lookUpError : EACCES;
    return matches ? 0 : EACCES;
}

} // namespace monitor
