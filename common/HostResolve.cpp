#include "common/HostResolve.h"

#include "common/StoppableLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

std::vector<sockaddr_storage> resolveHostAddresses(const char* host, int family, int port)
{
    std::vector<sockaddr_storage> addresses;
    addrinfo hints{};
    hints.ai_family = family;
    // One entry an address, not one a socket type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (host == nullptr || ::getaddrinfo(host, nullptr, &hints, &list) != 0) return addresses;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_addr == nullptr || (entry->ai_family != AF_INET && entry->ai_family != AF_INET6)) continue;
        sockaddr_storage address{};
        std::memcpy(&address, entry->ai_addr, std::min<size_t>(entry->ai_addrlen, sizeof address));
        const auto networkPort = htons(static_cast<uint16_t>(port));
        if (entry->ai_family == AF_INET)
            reinterpret_cast<sockaddr_in*>(&address)->sin_port = networkPort;
        else
            reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = networkPort;
        addresses.push_back(address);
    }
    ::freeaddrinfo(list);
    return addresses;
}

std::string hostWithoutBrackets(const std::string& host)
{
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

bool lookUpIPv4(const char* host, in_addr& address)
{
    char ownName[HOST_NAME_MAX + 1] = {};
    if (host == nullptr) {
        if (::gethostname(ownName, sizeof ownName - 1) != 0) return false;
        host = ownName;
    }
    const std::vector<sockaddr_storage> found = resolveHostAddresses(host, AF_INET);
    if (found.empty()) return false;
    address = reinterpret_cast<const sockaddr_in*>(&found.front())->sin_addr;
    return true;
}

bool cmnResolveHostByName(const char* name, std::string& resolved)
{
    resolved = name ? name : "";
    in_addr address{};
    // The channel resolves on threads that its stop waits for: a name server that does not answer at once
    // leaves the name as it is, for those who resolve it later on threads of their own.
    if (resolved.empty() || lookUpIPv4Within(resolved, address, kNameAnswerLimit) != LookupOutcome::found) return false;
    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, dotted, sizeof dotted);
    resolved = dotted;
    return true;
}

void resolveSipAddressHost(std::string& address)
{
    if (address.size() < 3) return;
    // From the end down to index 2: the last ":" of the text, then the nearest "@" before it.
    size_t colon = std::string::npos;
    size_t at = std::string::npos;
    for (size_t i = address.size() - 1; i >= 2 && at == std::string::npos; --i) {
        if (colon == std::string::npos) {
            if (address[i] == ':') colon = i;
        } else if (address[i] == '@') {
            at = i;
        }
    }
    if (at == std::string::npos || colon == at + 1) return;
    std::string host;
    cmnResolveHostByName(address.substr(at + 1, colon - at - 1).c_str(), host);
    address = address.substr(0, at + 1) + host + address.substr(colon);
}
