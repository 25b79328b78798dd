/*
 * Finds local socket addresses without sending anything. RoutedLocalAddress asks the system's
 * routing through a connected datagram socket. DuplicateBoundUdpSocket walks this process's
 * descriptors under /proc/self/fd for an unconnected IPv4 UDP socket bound to an exact address and
 * port, and returns a close-on-exec duplicate of it. A candidate is tested first by its number and
 * again after duplication, because the number may be reused in between.
 */
#include "engine/sip/SipSocketLookup.h"

#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

std::optional<sockaddr_storage> RoutedLocalAddress(const sockaddr_storage& remote)
{
    platform::UniqueFd fd(socket(remote.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // connect needs the exact address length of the family; any family other than AF_INET is given
    // the IPv6 length.
    const socklen_t remoteLength = remote.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    sockaddr_storage local {};
    socklen_t length = sizeof local;
    // Connecting a datagram socket sends nothing; it only asks the system for the route.
    if (!fd.valid() || connect(fd.get(), reinterpret_cast<const sockaddr*>(&remote), remoteLength) != 0
        || getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return std::nullopt;
    return local;
}

namespace {

bool isUnconnectedUdpSocketAt(int fd, const sockaddr_in& local)
{
    sockaddr_in bound {};
    socklen_t length = sizeof bound;
    // A length other than sizeof(sockaddr_in) means a socket of another family, which is rejected.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 || length != sizeof bound
        || bound.sin_family != AF_INET || bound.sin_port != local.sin_port
        || bound.sin_addr.s_addr != local.sin_addr.s_addr)
        return false;
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM)
        return false;
    sockaddr_in peer {};
    socklen_t peerLength = sizeof peer;
    // Only a failure with ENOTCONN marks the socket as unconnected; any other error rejects it.
    return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 && errno == ENOTCONN;
}

} // namespace

int DuplicateBoundUdpSocket(const sockaddr_in& local)
{
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return -1;
    int found = -1;
    while (const dirent* entry = readdir(folder)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        // Names that are not whole numbers (".", "..") and the directory's own descriptor are
        // skipped.
        if (end == entry->d_name || *end != '\0' || number == dirfd(folder))
            continue;
        const int fd = static_cast<int>(number);
        if (!isUnconnectedUdpSocketAt(fd, local))
            continue;
        // Another thread may have closed the number and opened something else under it meanwhile: the
        // duplicate is checked again.
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy >= 0 && isUnconnectedUdpSocketAt(copy, local)) {
            found = copy;
            break;
        }
        // A duplicate that fails the second check is closed and the search goes on.
        if (copy >= 0)
            close(copy);
    }
    closedir(folder);
    return found;
}
