#include "engine/sip/InviteSource.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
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

std::vector<sockaddr_storage> resolve(const std::string& host)
{
    std::vector<sockaddr_storage> out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* addresses = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &addresses) != 0)
        return out;
    for (const addrinfo* a = addresses; a; a = a->ai_next) {
        sockaddr_storage one {};
        std::memcpy(&one, a->ai_addr, std::min<size_t>(a->ai_addrlen, sizeof one));
        out.push_back(one);
    }
    freeaddrinfo(addresses);
    return out;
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

void InviteSource::SetProxy(const std::string& proxy)
{
    const std::string host = ProxyHost(proxy);
    std::vector<sockaddr_storage> addresses;
    if (!host.empty())
        addresses = resolve(host);
    std::lock_guard<std::mutex> guard(lock_);
    anyone_ = host.empty();
    addresses_.swap(addresses);
}

bool InviteSource::Accepts(const sockaddr* source) const
{
    std::lock_guard<std::mutex> guard(lock_);
    if (anyone_)
        return true;
    if (!source)
        return false;
    for (const sockaddr_storage& address : addresses_) {
        if (sameAddress(reinterpret_cast<const sockaddr*>(&address), source))
            return true;
    }
    return false;
}
