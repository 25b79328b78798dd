#pragma once

// A plain UDP socket on 127.0.0.1 (or another loopback address) that stands in for the remote side
// of a session.

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace mediatest {

class UdpPeer {
public:
    // Port 0: a free port of the system's choice.
    explicit UdpPeer(const char* address = "127.0.0.1", int port = 0)
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, address, &local.sin_addr);
        local.sin_port = htons(static_cast<std::uint16_t>(port));
        bound = bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
        socklen_t length = sizeof local;
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        localPort = ntohs(local.sin_port);
    }
    ~UdpPeer() { close(fd); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    bool Bound() const { return bound; }
    int Port() const { return localPort; }
    int Fd() const { return fd; }

    bool SendTo(int port, const std::vector<std::uint8_t>& bytes) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        return sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                      sizeof to) == static_cast<ssize_t>(bytes.size());
    }

    // The next datagram, or nothing once `timeoutMs` passed without one.
    std::optional<std::vector<std::uint8_t>> Receive(int timeoutMs = 0) const
    {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, timeoutMs) <= 0)
            return std::nullopt;
        std::vector<std::uint8_t> bytes(4096);
        const ssize_t got = recv(fd, bytes.data(), bytes.size(), MSG_DONTWAIT);
        if (got < 0)
            return std::nullopt;
        bytes.resize(static_cast<std::size_t>(got));
        return bytes;
    }

    // Every datagram already queued.
    std::vector<std::vector<std::uint8_t>> Drain() const
    {
        std::vector<std::vector<std::uint8_t>> all;
        while (auto bytes = Receive(0))
            all.push_back(std::move(*bytes));
        return all;
    }

private:
    int fd = -1;
    int localPort = 0;
    bool bound = false;
};

// True when the socket has a datagram waiting.
inline bool Readable(int fd)
{
    pollfd waiting{fd, POLLIN, 0};
    return poll(&waiting, 1, 0) > 0;
}

} // namespace mediatest
