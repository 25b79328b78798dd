#include "common/HostResolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <climits>
#include <memory>

namespace {

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

} // namespace

bool lookUpIPv4(const char* host, in_addr& address)
{
    char ownName[HOST_NAME_MAX + 1] = {};
    if (host == nullptr) {
        if (::gethostname(ownName, sizeof ownName - 1) != 0) return false;
        host = ownName;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    const std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
    if (found->ai_family != AF_INET || found->ai_addr == nullptr) return false;
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    return true;
}

bool cmnResolveHostByName(const char* name, std::string& resolved)
{
    resolved = name ? name : "";
    in_addr address{};
    if (resolved.empty() || !lookUpIPv4(name, address)) return false;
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
