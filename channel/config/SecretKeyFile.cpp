/*
 * Loads and creates the 32-byte keys that seal stored secrets, one file per account in the data
 * folder. Every read goes through openKey, which accepts only a regular file that is not reached
 * through a link. loadOrCreate builds on load. A missing key, or, when running as root, an
 * account's key owned by another uid, gets fresh random bytes written by createFileExclusively. If
 * another process creates the key first, this one loads that process's key. Key wipes its bytes
 * when it is destroyed, and the temporary copy made for writing is wiped too.
 */
#include "channel/config/SecretKeyFile.h"

#include "platform/AtomicFile.h"
#include "platform/ErrnoText.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Limits a key name, and so the file name path() builds from it, to 32 characters.
constexpr size_t kLongestKeyName = 32;

// The key file opened for reading, never through a link, a FIFO or a device; -1 with errno set otherwise.
int openKey(const std::string& file, struct stat& st)
{
    // O_NOFOLLOW makes the open fail on a symbolic link. O_NONBLOCK stops a FIFO from blocking the
    // open before fstat can reject it.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    int failure = 0;
    if (::fstat(fd, &st) != 0)
        failure = errno;
    else if (!S_ISREG(st.st_mode))
        failure = EINVAL;
    if (failure != 0) {
        ::close(fd);
        // close may change errno, so the first failure is put back: callers tell Missing from
        // Failed by it.
        errno = failure;
        return -1;
    }
    return fd;
}

} // namespace

SecretKeyFile::Key::~Key()
{
    // OPENSSL_cleanse is used so that the wipe is not optimised away.
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

SecretKeyFile::SecretKeyFile(std::string folder, std::string account)
    : folder_(std::move(folder)), account_(std::move(account))
{
}

bool SecretKeyFile::isKeyName(const std::string& account)
{
    // '/' is not among the allowed characters, so a name cannot lead path() out of the folder. For
    // example "sip_01" passes, while ".x", "-x", "a/b" and "" fail.
    if (account.empty() || account.size() > kLongestKeyName || account[0] == '.' || account[0] == '-') return false;
    for (const char c : account) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                             c == '.' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

std::optional<uid_t> SecretKeyFile::accountUid(const std::string& account)
{
    if (!isKeyName(account)) return std::nullopt;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwnam_r returns ERANGE while the buffer is too small. The buffer doubles from 16 KiB up
    // to 1 MiB. Any other result ends the loop, and found then tells whether the account exists.
    while (::getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (!found) return std::nullopt;
    return found->pw_uid;
}

std::string SecretKeyFile::path() const
{
    // Account "ext7" gives "<folder>/secret.ext7.key"; no account gives "<folder>/secret.key".
    return folder_ + "/" + (account_.empty() ? std::string(kFileName) : "secret." + account_ + ".key");
}

SecretKeyFile::Status SecretKeyFile::load(Key& key, std::string* error) const
{
    const std::string file = path();
    struct stat st {};
    const int fd = openKey(file, st);
    if (fd < 0) {
        if (errno == ENOENT) return Status::Missing;
        if (error) *error = platform::fileError("Cannot open the secret key", file, errno);
        return Status::Failed;
    }
    ssize_t got = -1;
    // A file of any size other than 32 bytes is not read, so got stays -1 and the key counts as
    // damaged. A short read also counts as damaged.
    if (st.st_size == static_cast<off_t>(kKeySize)) {
        do {
            got = ::read(fd, key.bytes.data(), key.bytes.size());
        } while (got < 0 && errno == EINTR);
    }
    ::close(fd);
    if (got != static_cast<ssize_t>(kKeySize)) {
        if (error) *error = "The secret key [" + file + "] is damaged: it must be a file of 32 bytes";
        return Status::Failed;
    }
    return Status::Loaded;
}

bool SecretKeyFile::loadOrCreate(Key& key, std::string* error) const
{
    const std::string file = path();
    // An owner of -1 leaves the file with the creating process's uid and mode 0600.
    uid_t owner = static_cast<uid_t>(-1);
    if (!account_.empty()) {
        const std::optional<uid_t> uid = accountUid(account_);
        if (!uid) {
            if (error) *error = "There is no account [" + account_ + "] for the secret key [" + file + "]";
            return false;
        }
        // Only root can give the key to the account; anyone else keeps it to itself.
        if (::geteuid() == 0) owner = *uid;
    }
    switch (load(key, error)) {
    case Status::Loaded: {
        struct stat st {};
        // lstat checks the file that is there now. A key owned by another uid falls through to be
        // deleted and made again.
        if (owner == static_cast<uid_t>(-1) || (::lstat(file.c_str(), &st) == 0 && st.st_uid == owner)) return true;
        // A key of an earlier account of that name: the new account gets a key of its own.
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
            if (error) *error = platform::fileError("Cannot replace the secret key", file, errno);
            return false;
        }
        break;
    }
    case Status::Failed: return false; // never replace a key that values may already be stored with
    case Status::Missing: break;
    }
    Key fresh;
    if (RAND_bytes(fresh.bytes.data(), static_cast<int>(fresh.bytes.size())) != 1) {
        if (error) *error = "No random bytes for a new secret key";
        return false;
    }
    // The bytes pass through a string for writing and are wiped right after, whatever the outcome.
    std::string bytes(reinterpret_cast<const char*>(fresh.bytes.data()), fresh.bytes.size());
    const mode_t mode = owner == static_cast<uid_t>(-1) ? 0600 : 0400;
    const auto status = platform::createFileExclusively(file, bytes, mode, static_cast<gid_t>(-1), error, owner);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    switch (status) {
    case platform::CreateStatus::Created:
        key.bytes = fresh.bytes;
        return true;
    case platform::CreateStatus::AlreadyExists:
        return load(key, error) == Status::Loaded; // another process was first: use its key
    case platform::CreateStatus::Failed:
        break;
    }
    return false;
}

bool SecretKeyFile::keepToOwner(std::string* error) const
{
    const std::string file = path();
    struct stat st {};
    const int fd = openKey(file, st);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        if (error) *error = platform::fileError("Cannot open the secret key", file, errno);
        return false;
    }
    // Only the group and other bits are cleared: mode 0640 becomes 0600. When none of those bits
    // are set, fchmod is not called.
    const bool kept = (st.st_mode & 077) == 0 || ::fchmod(fd, st.st_mode & 0700) == 0;
    // errno is saved before close can change it; it is used only when kept is false.
    const int failure = errno;
    ::close(fd);
    if (!kept && error) *error = platform::fileError("Cannot keep the secret key to its owner", file, failure);
    return kept;
}
