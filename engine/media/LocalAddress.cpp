/*
 * Finds the local IPv4 address the kernel would use towards a remote host. It connects an unbound
 * UDP socket to that host and reads back the source address the kernel gave the socket.
 */
#include "engine/media/LocalAddress.h"

#include "platform/UniqueFd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

bool BestLocalAddressFor(const std::string& remoteHost, std::string* localAddress)
{
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    // Any port: connecting a UDP socket sends nothing, it only asks the routing table.
    remote.sin_port = htons(9);
    // Only a dotted IPv4 address is accepted, and the any-address and the broadcast address are
    // refused before any socket is made.
    if (inet_pton(AF_INET, remoteHost.c_str(), &remote.sin_addr) != 1 || remote.sin_addr.s_addr == INADDR_ANY ||
        remote.sin_addr.s_addr == INADDR_BROADCAST)
        return false;
    const platform::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return false;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    const bool routed = connect(fd.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0 &&
                        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
                        local.sin_addr.s_addr != INADDR_ANY;
    if (!routed)
        return false;
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
        return false;
    *localAddress = text;
    return true;
}
