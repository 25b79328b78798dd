#pragma once

#include "platform/Export.h"

#include <string>

namespace platform {

// Exclusive lock that serialises the writers of one file across threads and processes. It locks a lock file
// beside the file ("<path>.lock") rather than the file itself, because writers replace the file by renaming a
// new one over it and a lock on the old inode would no longer exclude anyone.
class VT_API FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Waits until the lock for `path` is held; false with the reason in `error` when it cannot be taken.
    bool lock(const std::string& path, std::string* error);
    void unlock();

private:
    int fd_ = -1;
};

} // namespace platform
