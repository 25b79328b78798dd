/*
 * Opens, probes and listens on IPv4 TCP sockets with close-on-exec set; each function returns the
 * descriptor or -1, closing its own socket when a later step fails.
 */
#include "LocalTcp.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace testsupport {

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

} // namespace

int ConnectLocalTcp(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const sockaddr_in a = loopback(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0)
        return fd;
    close(fd);
    return -1;
}

bool LocalTcpAccepts(int port)
{
    const int fd = ConnectLocalTcp(port);
    if (fd >= 0)
        close(fd);
    return fd >= 0;
}

int ListenLocalTcp(int port) { return ListenTcp("127.0.0.1", port); }

int ListenTcp(const std::string& address, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The loopback address only supplies family and port here; inet_pton overwrites the address,
    // and an unparsable one makes the call return -1.
    sockaddr_in a = loopback(port);
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) == 1
        && bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 && listen(fd, 16) == 0)
        return fd;
    close(fd);
    return -1;
}

} // namespace testsupport
