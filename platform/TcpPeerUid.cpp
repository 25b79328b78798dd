#include "platform/TcpPeerUid.h"

#include "platform/UniqueFd.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <thread>

namespace platform {
namespace {

// TCP states of the kernel (include/net/tcp_states.h) in which a process still owns the socket.
constexpr unsigned kEstablished = 1;
constexpr unsigned kFinWait1 = 4;
constexpr unsigned kFinWait2 = 5;
constexpr unsigned kCloseWait = 8;
constexpr unsigned kLastAck = 9;
constexpr unsigned kClosing = 11;

// NLMSG_HDRLEN, without the macro's C-style cast.
constexpr std::size_t kHeaderLength = (sizeof(nlmsghdr) + NLMSG_ALIGNTO - 1) & ~static_cast<std::size_t>(NLMSG_ALIGNTO - 1);

bool ownedState(unsigned state)
{
    return state == kEstablished || state == kFinWait1 || state == kFinWait2 || state == kCloseWait ||
           state == kLastAck || state == kClosing;
}

constexpr std::uint32_t ownedStatesMask()
{
    return (1u << kEstablished) | (1u << kFinWait1) | (1u << kFinWait2) | (1u << kCloseWait) | (1u << kLastAck) |
           (1u << kClosing);
}

// Our end and the peer's end of an IPv4 TCP connection.
struct AddressPair {
    sockaddr_in local{};
    sockaddr_in peer{};
};

bool addressPair(int fd, AddressPair& pair)
{
    socklen_t length = sizeof pair.local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&pair.local), &length) != 0 || length != sizeof pair.local ||
        pair.local.sin_family != AF_INET)
        return false;
    length = sizeof pair.peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&pair.peer), &length) == 0 && length == sizeof pair.peer &&
           pair.peer.sin_family == AF_INET;
}

} // namespace

std::optional<uid_t> tcpPeerUidFromSockDiag(int connectedFd)
{
    AddressPair pair;
    if (!addressPair(connectedFd, pair))
        return std::nullopt;
    UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag.valid())
        return std::nullopt;

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // No dump: the kernel looks up the one socket with this exact address pair.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ownedStatesMask();
    // The peer's socket: its local end is the peer's address, its remote end is ours.
    message.request.id.idiag_sport = pair.peer.sin_port;
    message.request.id.idiag_dport = pair.local.sin_port;
    message.request.id.idiag_src[0] = pair.peer.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = pair.local.sin_addr.s_addr;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof message))
        return std::nullopt;

    // The kernel answers at once; the bound only keeps a broken netlink from holding the caller.
    pollfd waiting{diag.get(), POLLIN, 0};
    int ready;
    while ((ready = ::poll(&waiting, 1, 1000)) < 0 && errno == EINTR) {
    }
    if (ready <= 0)
        return std::nullopt;
    char buffer[8192];
    const ssize_t got = ::recv(diag.get(), buffer, sizeof buffer, 0);
    if (got <= 0)
        return std::nullopt;
    // The netlink macros cast in C style; the messages are walked by hand instead.
    std::size_t offset = 0;
    const auto total = static_cast<std::size_t>(got);
    while (offset + sizeof(nlmsghdr) <= total) {
        nlmsghdr header;
        std::memcpy(&header, buffer + offset, sizeof header);
        if (header.nlmsg_len < sizeof header || offset + header.nlmsg_len > total)
            break;
        if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            header.nlmsg_len >= kHeaderLength + sizeof(inet_diag_msg)) {
            inet_diag_msg found;
            std::memcpy(&found, buffer + offset + kHeaderLength, sizeof found);
            // The lookup is exact, but what came back must be that socket, held by a process: one still in
            // its listener's queue has no inode yet, and its uid says nothing of who will take it.
            if (found.idiag_family != AF_INET || found.id.idiag_sport != pair.peer.sin_port ||
                found.id.idiag_dport != pair.local.sin_port || found.id.idiag_src[0] != pair.peer.sin_addr.s_addr ||
                found.id.idiag_dst[0] != pair.local.sin_addr.s_addr || !ownedState(found.idiag_state) ||
                found.idiag_inode == 0)
                return std::nullopt;
            return static_cast<uid_t>(found.idiag_uid);
        }
        // An error answer (no such socket) or a message of no use.
        offset += (header.nlmsg_len + NLMSG_ALIGNTO - 1) & ~static_cast<std::size_t>(NLMSG_ALIGNTO - 1);
    }
    return std::nullopt;
}

std::optional<uid_t> tcpPeerUidFromProcNet(int connectedFd)
{
    AddressPair pair;
    if (!addressPair(connectedFd, pair))
        return std::nullopt;
    std::FILE* table = std::fopen("/proc/net/tcp", "re");
    if (!table)
        return std::nullopt;
    std::optional<uid_t> owner;
    char line[512];
    // The header line does not parse and is passed over like any other such line.
    while (std::fgets(line, sizeof line, table)) {
        // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...":
        // addresses are the raw network-order words printed as numbers, ports in host order.
        std::uint32_t localAddress = 0;
        unsigned localPort = 0;
        std::uint32_t remoteAddress = 0;
        unsigned remotePort = 0;
        unsigned state = 0;
        unsigned uid = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, " %*u: %" SCNx32 ":%x %" SCNx32 ":%x %x %*x:%*x %*x:%*x %*x %u %*d %lu", &localAddress,
                        &localPort, &remoteAddress, &remotePort, &state, &uid, &inode) != 7)
            continue;
        if (localAddress == pair.peer.sin_addr.s_addr && localPort == ntohs(pair.peer.sin_port) &&
            remoteAddress == pair.local.sin_addr.s_addr && remotePort == ntohs(pair.local.sin_port)) {
            if (ownedState(state) && inode != 0)
                owner = static_cast<uid_t>(uid);
            break;
        }
    }
    std::fclose(table);
    return owner;
}

std::optional<uid_t> tcpPeerUid(int connectedFd)
{
    if (const std::optional<uid_t> owner = tcpPeerUidFromSockDiag(connectedFd))
        return owner;
    return tcpPeerUidFromProcNet(connectedFd);
}

std::optional<uid_t> tcpPeerUidWithin(int connectedFd, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::optional<uid_t> owner;
    while (!(owner = tcpPeerUid(connectedFd)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return owner;
}

} // namespace platform
