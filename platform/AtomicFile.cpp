/*
 * Reads files whole or up to a limit, and publishes new content only after it is complete. Both
 * writers build a TempFile beside the target, fill it through fillTemp (owner, mode, bytes, fsync,
 * close), then either rename it over the target (replaceFileAtomically) or link it to the target's
 * name (createFileExclusively), and finally sync the folder. A TempFile that is still unreleased
 * when it goes out of scope unlinks its own name, so a failure at any step leaves no stray file
 * behind.
 */
#include "platform/AtomicFile.h"

#include "platform/ErrnoText.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// The folder part of a path: "a/b" gives "a", "b" gives "." and "/b" gives "/", so the temporary
// file always lands in the same folder, and on the same file system, as the target.
std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Retries after short writes and EINTR; on any other failure it leaves errno set for the caller's
// message.
bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void syncFolder(const std::string& folder)
{
    // Makes the rename or link durable; some file systems refuse to sync a folder, which changes nothing.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A temporary file in the folder of `path`, removed again unless it was released after a rename or link.
class TempFile {
public:
    // The name is "folder/.base.XXXXXX". mkostemp replaces the Xs in the buffer itself, so path_
    // must be a writable std::string, and path() gives the real name afterwards; fd_ is -1 when
    // creation failed.
    explicit TempFile(const std::string& path) : path_(folderOf(path) + "/." + baseNameOf(path) + ".XXXXXX")
    {
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    }
    ~TempFile()
    {
        closeFd();
        // After a rename the temporary name no longer exists, and after a link it is a second name
        // of the target, so only a released TempFile must keep its name.
        if (!released_) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // fd_ is cleared before closing, so neither a second call nor the destructor closes the
    // descriptor again; true when there was nothing to close.
    bool closeFd()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }
    void release() { released_ = true; }

private:
    std::string path_;
    int fd_ = -1;
    bool released_ = false;
};

// Fills and syncs the temporary file; on failure `error` names the step.
bool fillTemp(TempFile& temp, std::string_view bytes, mode_t mode, uid_t owner, gid_t group, std::string* error)
{
    // chown before chmod: changing the owner clears set-id bits that the mode may carry.
    if ((owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) &&
        ::fchown(temp.fd(), owner, group) != 0) {
        if (error) *error = fileError("Cannot set owner of", temp.path(), errno);
        return false;
    }
    if (::fchmod(temp.fd(), mode) != 0) {
        if (error) *error = fileError("Cannot set mode of", temp.path(), errno);
        return false;
    }
    if (!writeAll(temp.fd(), bytes) || ::fsync(temp.fd()) != 0) {
        if (error) *error = fileError("Cannot write", temp.path(), errno);
        return false;
    }
    if (!temp.closeFd()) {
        if (error) *error = fileError("Cannot close", temp.path(), errno);
        return false;
    }
    return true;
}

} // namespace

ReadStatus readWholeFile(const std::string& path, std::string& bytes, std::string* error)
{
    bytes.clear();
    // Without O_NOFOLLOW, a link is followed; ENOENT is reported as Missing and sets no error
    // text.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return ReadStatus::Missing;
        if (error) *error = fileError("Cannot open", path, errno);
        return ReadStatus::Failed;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (error) *error = fileError("Cannot read", path, errno);
            ::close(fd);
            bytes.clear();
            return ReadStatus::Failed;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ReadStatus::Read;
}

ReadStatus readUntrustedFile(const std::string& path, std::string& bytes, size_t limit, std::string* error, int dirFd)
{
    bytes.clear();
    // O_NOFOLLOW refuses a link in the last part of the path, O_NONBLOCK keeps a FIFO's open from
    // waiting for a writer, and O_NOCTTY stops a terminal from becoming the controlling one.
    const int fd = ::openat(dirFd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return ReadStatus::Missing;
        if (error) *error = fileError("Cannot open", path, errno);
        return ReadStatus::Failed;
    }
    struct stat info {};
    const char* refused = nullptr;
    if (::fstat(fd, &info) != 0) {
        refused = "cannot examine it";
    } else if (!S_ISREG(info.st_mode)) {
        refused = "it is not a regular file";
    } else if (static_cast<unsigned long long>(info.st_size) > limit) {
        refused = "it is too large";
    }
    // One byte more than the limit tells a file that grew since fstat.
    std::string read;
    if (!refused) {
        // Example: with limit 10, a file that was 8 bytes at fstat but has grown to 15 fills all
        // 11 places, got becomes 11 and the file is refused, instead of being cut to 10 bytes.
        read.resize(limit + 1);
        size_t got = 0;
        while (got < read.size()) {
            const ssize_t n = ::read(fd, read.data() + got, read.size() - got);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                refused = "cannot read it";
                break;
            }
            got += static_cast<size_t>(n);
        }
        if (!refused && got > limit) refused = "it is too large";
        read.resize(got);
    }
    ::close(fd);
    if (refused) {
        // This message is built from the reason text and does not include errno.
        if (error) *error = "Refused " + path + ": " + refused;
        return ReadStatus::Failed;
    }
    bytes = std::move(read);
    return ReadStatus::Read;
}

bool replaceFileAtomically(const std::string& path, std::string_view bytes, mode_t newFileMode, std::string* error)
{
    struct stat old {};
    // The target's current owner, group and mode are taken here so that the replacement can carry
    // them over.
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) {
        if (error) *error = fileError("Cannot examine", path, errno);
        return false;
    }
    TempFile temp(path);
    if (temp.fd() < 0) {
        if (error) *error = fileError("Cannot create a temporary file beside", path, errno);
        return false;
    }
    uid_t owner = static_cast<uid_t>(-1);
    gid_t group = static_cast<gid_t>(-1);
    mode_t mode = newFileMode;
    if (exists) {
        struct stat fresh {};
        ::fstat(temp.fd(), &fresh);
        if (fresh.st_uid != old.st_uid) owner = old.st_uid;
        if (fresh.st_gid != old.st_gid) group = old.st_gid;
        // 07777 keeps the permission bits together with the set-id and sticky bits, and drops the
        // file type.
        mode = old.st_mode & 07777;
    }
    // On failure, the TempFile destructor removes the partly written file.
    if (!fillTemp(temp, bytes, mode, owner, group, error)) return false;
    if (::rename(temp.path().c_str(), path.c_str()) != 0) {
        if (error) *error = fileError("Cannot replace", path, errno);
        return false;
    }
    // Released because the temporary name has been renamed away; unlinking it now would remove
    // whatever new file carries that name.
    temp.release();
    syncFolder(folderOf(path));
    return true;
}

CreateStatus createFileExclusively(const std::string& path, std::string_view bytes, mode_t mode, gid_t group,
                                   std::string* error, uid_t owner)
{
    TempFile temp(path);
    if (temp.fd() < 0) {
        if (error) *error = fileError("Cannot create a temporary file beside", path, errno);
        return CreateStatus::Failed;
    }
    if (!fillTemp(temp, bytes, mode, owner, group, error)) return CreateStatus::Failed;
    // link() fails when the name exists, like O_EXCL, but publishes a file that is already complete.
    if (::link(temp.path().c_str(), path.c_str()) != 0) {
        // The name is taken: no error text is set, and the destructor removes the complete
        // temporary file.
        if (errno == EEXIST) return CreateStatus::AlreadyExists;
        if (error) *error = fileError("Cannot create", path, errno);
        return CreateStatus::Failed;
    }
    // The temporary name is unlinked by the destructor, leaving only the new name.
    syncFolder(folderOf(path));
    return CreateStatus::Created;
}

} // namespace platform
