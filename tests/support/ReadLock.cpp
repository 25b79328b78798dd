/*
 * Takes a non-blocking read lock whose zeroed start and length cover the whole file; it lasts as
 * long as the returned descriptor.
 */
#include "ReadLock.h"

#include <fcntl.h>

namespace vt_test {

platform::UniqueFd takeReadLock(const std::string& path)
{
    platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct flock lock{};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (!fd.valid() || fcntl(fd.get(), F_OFD_SETLK, &lock) != 0)
        return platform::UniqueFd();
    return fd;
}

} // namespace vt_test
