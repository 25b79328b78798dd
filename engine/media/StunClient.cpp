/*
 * Learns a UDP socket's public address from a STUN server. ResolveStunServer turns "host[:port]"
 * into an IPv4 address. StunOpenMappedSocket binds a socket, sends a Binding request with a random
 * transaction ID, and polls for the answer while repeating the request on the retransmit schedule
 * until timeoutMs has passed. Answers from anywhere but the server, or for another transaction,
 * are skipped; an error or malformed answer ends the wait. On success the caller keeps the same
 * socket whose mapping was learnt.
 */
#include "engine/media/StunClient.h"

#include "engine/media/StunMessage.h"
#include "platform/RandomBytes.h"
#include "platform/TickCount.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kDefaultStunPort = 3478;
constexpr std::size_t kMaxServerText = 511;
// Repeats of an unanswered request, in milliseconds after the first (RFC 3489 doubling).
constexpr int kRetransmitAtMs[] = {100, 300, 700, 1500};

std::int64_t NowMs()
{
    return static_cast<std::int64_t>(platform::tickCount64());
}

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

int OpenBoundSocket(int port)
{
    // SOCK_CLOEXEC keeps the descriptor out of any program the process later executes.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    // A port already in use fails here and the whole call returns -1.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendRequest(int fd, const unsigned char* request, const sockaddr_in& server)
{
    // Only the header is sent, since the request carries a body length of 0.
    return sendto(fd, request, stun::kHeaderSize, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&server),
                  sizeof server) == static_cast<ssize_t>(stun::kHeaderSize);
}

} // namespace

int StunOpenMappedSocket(sockaddr_in* mapped, const sockaddr_in& server, int localPort, int timeoutMs)
{
    if (localPort == 0)
        localPort = static_cast<int>((platform::RandomU32() & 0x3fff) | 0x4000);
    const int fd = OpenBoundSocket(localPort);
    if (fd < 0)
        return -1;

    // The transaction ID is what ties an answer to this request.
    unsigned char transactionId[stun::kTransactionIdSize];
    unsigned char request[2048];
    if (!platform::RandomBytes(transactionId, sizeof transactionId) ||
        !stun::BuildBindingRequest(request, sizeof request, transactionId) || !SendRequest(fd, request, server)) {
        close(fd);
        return -1;
    }

    const std::int64_t start = NowMs();
    std::size_t repeats = 0;
    for (;;) {
        const std::int64_t elapsed = NowMs() - start;
        if (elapsed >= timeoutMs)
            break;
        // At elapsed 250 with one repeat already made, the wait is min(timeout - 250, 300 - 250) =
        // 50.
        std::int64_t wait = timeoutMs - elapsed;
        if (repeats < std::size(kRetransmitAtMs))
            wait = std::min<std::int64_t>(wait, kRetransmitAtMs[repeats] - elapsed);
        if (wait <= 0) {
            // A thread that woke late owes one repeat, not every one it slept through: the copies would
            // leave together and tell the server nothing more.
            SendRequest(fd, request, server);
            // Waking at 800 with one repeat made sends a single copy and skips the 300 and 700
            // marks, so the next repeat is due at 1500.
            while (repeats < std::size(kRetransmitAtMs) && kRetransmitAtMs[repeats] <= elapsed)
                ++repeats;
            continue;
        }
        pollfd waiting{fd, POLLIN, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(wait));
        // An interrupted poll loops back with the wait recomputed.
        if (ready < 0 && errno != EINTR)
            break;
        // A poll timeout returns to the top, where a repeat may now be due or the deadline may
        // have passed.
        if (ready <= 0)
            continue;

        unsigned char answer[2048];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // The socket itself blocks, so the read is made non-blocking in case the datagram is gone
        // after poll.
        const ssize_t got = recvfrom(fd, answer, sizeof answer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                     &fromLength);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            break;
        }
        // Anyone may send to the port: only the server's own answer is read.
        if (fromLength != sizeof from || !SameEndpoint(from, server))
            continue;
        const stun::ResponseKind kind =
            stun::ParseBindingResponse(answer, static_cast<std::size_t>(got), transactionId, mapped);
        if (kind == stun::ResponseKind::Mapped)
            return fd;
        // An error response or a malformed answer to our transaction ends the wait, and the socket
        // is closed.
        if (kind != stun::ResponseKind::NotOurs)
            break;
    }
    close(fd);
    return -1;
}

bool ResolveStunServer(const std::string& text, sockaddr_in* server)
{
    if (text.empty() || text.size() > kMaxServerText)
        return false;
    std::string host = text;
    int port = kDefaultStunPort;
    // The last colon splits off the port, so "host:port" works and a colon-free host keeps 3478.
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        const char* first = text.data() + colon + 1;
        const char* last = text.data() + text.size();
        const auto [end, error] = std::from_chars(first, last, port);
        // "host:" (empty port), "host:x1", "host:0" and "host:70000" are all refused.
        if (error != std::errc() || end != last || first == last || port < 1 || port > 65535)
            return false;
    }
    if (host.empty())
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    std::memset(server, 0, sizeof *server);
    // Only the first resolved address is used, and at most sizeof *server bytes are copied from
    // it.
    std::memcpy(server, found->ai_addr, std::min<std::size_t>(found->ai_addrlen, sizeof *server));
    server->sin_family = AF_INET;
    // The port is set here because getaddrinfo was given no service.
    server->sin_port = htons(static_cast<std::uint16_t>(port));
    freeaddrinfo(found);
    return true;
}
