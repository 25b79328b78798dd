#include "engine/sip/StreamConnections.h"

#include "common/HostResolve.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <vector>

namespace {

bool sameEndpoint(const sockaddr_storage& a, const sockaddr_storage& b)
{
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET) {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
        return x.sin6_port == y.sin6_port && memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return false;
}

// A connected stream socket (not a listening one) whose remote end is one of `peers`.
bool isConnectionTo(int fd, const std::vector<sockaddr_storage>& peers)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return false;
    sockaddr_storage remote {};
    length = sizeof remote;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length) != 0)
        return false;
    for (const auto& peer : peers) {
        if (sameEndpoint(remote, peer))
            return true;
    }
    return false;
}

} // namespace

int ShutDownConnectionsTo(const std::string& host, int port)
{
    if (host.empty() || port <= 0)
        return 0;
    const std::vector<sockaddr_storage> peers = resolveHostAddresses(hostWithoutBrackets(host).c_str(), AF_UNSPEC, port);
    if (peers.empty())
        return 0;
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return 0;
    const int own = dirfd(folder);
    int count = 0;
    while (const dirent* entry = readdir(folder)) {
        char* end = nullptr;
        const long fd = strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == own)
            continue;
        if (isConnectionTo(static_cast<int>(fd), peers) && shutdown(static_cast<int>(fd), SHUT_RDWR) == 0)
            ++count;
    }
    closedir(folder);
    return count;
}
