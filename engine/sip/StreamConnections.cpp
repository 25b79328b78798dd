#include "engine/sip/StreamConnections.h"

#include "common/HostResolve.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

// One row of /proc/self/net/tcp or tcp6 prints the remote address as the kernel stores it, 32-bit words
// in native order as hex, then ":" and the port in hex.
bool rowRemoteIs(const char* remote, const sockaddr_storage& peer)
{
    const char* colon = std::strchr(remote, ':');
    if (!colon)
        return false;
    const std::string hex(remote, colon);
    const unsigned long port = std::strtoul(colon + 1, nullptr, 16);
    auto word = [&](std::size_t i) {
        return static_cast<std::uint32_t>(std::strtoul(hex.substr(i * 8, 8).c_str(), nullptr, 16));
    };
    if (peer.ss_family == AF_INET && hex.size() == 8) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(peer);
        return ntohs(a.sin_port) == port && a.sin_addr.s_addr == word(0);
    }
    if (peer.ss_family == AF_INET6 && hex.size() == 32) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(peer);
        std::uint32_t words[4];
        std::memcpy(words, &a.sin6_addr, sizeof words);
        for (std::size_t i = 0; i < 4; ++i) {
            if (words[i] != word(i))
                return false;
        }
        return ntohs(a.sin6_port) == port;
    }
    return false;
}

// The socket inodes of this network namespace's TCP connections whose remote end is one of `peers`.
std::set<unsigned long> connectionInodes(const std::vector<sockaddr_storage>& peers)
{
    std::set<unsigned long> inodes;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the column names
        while (std::getline(in, line)) {
            std::istringstream row(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            if (!(row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
                continue;
            if (state == "0A" || inode == 0) // listening, or already gone from every process
                continue;
            for (const auto& peer : peers) {
                if (rowRemoteIs(remote.c_str(), peer)) {
                    inodes.insert(inode);
                    break;
                }
            }
        }
    }
    return inodes;
}

} // namespace

int ShutDownConnectionsTo(const std::string& host, int port)
{
    if (host.empty() || port <= 0)
        return 0;
    const std::vector<sockaddr_storage> peers = resolveHostAddresses(hostWithoutBrackets(host).c_str(), AF_UNSPEC, port);
    if (peers.empty())
        return 0;
    const std::set<unsigned long> inodes = connectionInodes(peers);
    if (inodes.empty())
        return 0;
    // Descriptors are told apart by their links alone: other threads open and close theirs meanwhile, and
    // only the matching sockets are touched.
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return 0;
    const int own = dirfd(folder);
    int count = 0;
    while (const dirent* entry = readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == own)
            continue;
        char link[64] = {};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(path.c_str(), link, sizeof link - 1);
        unsigned long inode = 0;
        if (length <= 0 || std::sscanf(link, "socket:[%lu]", &inode) != 1 || !inodes.count(inode))
            continue;
        if (shutdown(static_cast<int>(fd), SHUT_RDWR) == 0)
            ++count;
    }
    closedir(folder);
    return count;
}
