#include "channel/config/SecretKeyFile.h"

#include "platform/AtomicFile.h"
#include "platform/ErrnoText.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The id of a group, or -1 when there is no such group.
gid_t groupId(const std::string& name)
{
    if (name.empty()) return static_cast<gid_t>(-1);
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    while (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    return found ? found->gr_gid : static_cast<gid_t>(-1);
}

} // namespace

SecretKeyFile::Key::~Key()
{
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

SecretKeyFile::SecretKeyFile(std::string folder, std::string group)
    : folder_(std::move(folder)), group_(std::move(group))
{
}

std::string SecretKeyFile::path() const
{
    return folder_ + "/" + kFileName;
}

SecretKeyFile::Status SecretKeyFile::load(Key& key, std::string* error) const
{
    const std::string file = path();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return Status::Missing;
        if (error) *error = platform::fileError("Cannot open the secret key", file, errno);
        return Status::Failed;
    }
    struct stat st {};
    ssize_t got = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(kKeySize)) {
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
    switch (load(key, error)) {
    case Status::Loaded: return true;
    case Status::Failed: return false; // never replace a key that values may already be stored with
    case Status::Missing: break;
    }
    Key fresh;
    if (RAND_bytes(fresh.bytes.data(), static_cast<int>(fresh.bytes.size())) != 1) {
        if (error) *error = "No random bytes for a new secret key";
        return false;
    }
    std::string bytes(reinterpret_cast<const char*>(fresh.bytes.data()), fresh.bytes.size());
    const gid_t group = groupId(group_);
    auto status = platform::CreateStatus::Failed;
    if (group != static_cast<gid_t>(-1)) {
        status = platform::createFileExclusively(path(), bytes, 0640, group, error);
    }
    // Without the group, or when this process may not hand the file to it, only the owner may read the key.
    if (status == platform::CreateStatus::Failed) {
        status = platform::createFileExclusively(path(), bytes, 0600, static_cast<gid_t>(-1), error);
    }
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

bool SecretKeyFile::shareWithGroup(std::string* error) const
{
    const gid_t group = groupId(group_);
    if (group == static_cast<gid_t>(-1)) return true;
    const std::string file = path();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        if (error) *error = platform::fileError("Cannot open the secret key", file, errno);
        return false;
    }
    struct stat st {};
    bool shared = ::fstat(fd, &st) == 0;
    if (shared && !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        shared = false;
    }
    if (shared && st.st_gid != group) shared = ::fchown(fd, static_cast<uid_t>(-1), group) == 0;
    // Mode after owner: a chown may clear bits, and the group must not read the key before it is the group.
    if (shared && (st.st_mode & 07777) != 0640) shared = ::fchmod(fd, 0640) == 0;
    const int failure = errno;
    ::close(fd);
    if (!shared && error) *error = platform::fileError("Cannot give the secret key to its group", file, failure);
    return shared;
}
