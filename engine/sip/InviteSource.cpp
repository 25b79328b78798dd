#include "engine/sip/InviteSource.h"

#include <sofia-sip/msg_addr.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

namespace {

bool sameAddress(const sockaddr* a, const sockaddr* b)
{
    if (a->sa_family != b->sa_family)
        return false;
    if (a->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(b)->sin_addr.s_addr;
    if (a->sa_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr, sizeof(in6_addr)) == 0;
    return false;
}

} // namespace

std::string ProxyHost(const std::string& proxy)
{
    if (!proxy.empty() && proxy[0] == '[') {
        const auto close = proxy.find(']');
        return close == std::string::npos ? proxy.substr(1) : proxy.substr(1, close - 1);
    }
    return proxy.substr(0, proxy.find(':'));
}

bool InviteFromProxy(nua_t* nua, const std::string& proxy)
{
    const std::string host = ProxyHost(proxy);
    if (host.empty())
        return true;
    msg_t* request = nua ? nua_current_request(nua) : nullptr;
    const su_addrinfo_t* source = request ? msg_addrinfo(request) : nullptr;
    if (!source || !source->ai_addr)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* addresses = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &addresses) != 0)
        return false;
    bool found = false;
    for (const addrinfo* a = addresses; a && !found; a = a->ai_next)
        found = sameAddress(a->ai_addr, reinterpret_cast<const sockaddr*>(source->ai_addr));
    freeaddrinfo(addresses);
    return found;
}
