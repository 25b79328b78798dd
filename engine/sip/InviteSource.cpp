#include "engine/sip/InviteSource.h"

#include "common/HostResolve.h"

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

void InviteSource::SetProxyHost(const std::string& proxyHost)
{
    const std::string host = hostWithoutBrackets(proxyHost);
    std::vector<sockaddr_storage> addresses;
    if (!host.empty())
        addresses = resolveHostAddresses(host.c_str());
    std::lock_guard<std::mutex> guard(lock_);
    anyone_ = host.empty();
    nobody_ = false;
    addresses_.swap(addresses);
}

void InviteSource::LearnProxyAddresses(const std::vector<sockaddr_storage>& addresses)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!anyone_ && !nobody_ && !addresses.empty())
        addresses_ = addresses;
}

void InviteSource::AcceptNobody()
{
    std::lock_guard<std::mutex> guard(lock_);
    anyone_ = false;
    nobody_ = true;
    addresses_.clear();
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
