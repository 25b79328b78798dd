#include "common/NetInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>

std::vector<uint32_t> systemIPv4Addresses()
{
    std::vector<uint32_t> result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return result;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
            result.push_back(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
        }
    }
    ::freeifaddrs(list);
    return result;
}

int fillNetInterfaces(const std::vector<uint32_t>& systemAddresses, uint32_t* addresses, int capacity)
{
    // htonl puts loopback in network byte order, the order sin_addr already holds, so the search
    // compares like with like.
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    std::vector<uint32_t> table;
    if (std::find(systemAddresses.begin(), systemAddresses.end(), loopback) == systemAddresses.end()) {
        table.push_back(loopback);
    }
    std::copy_if(systemAddresses.begin(), systemAddresses.end(), std::back_inserter(table),
                 [](uint32_t address) { return address != 0; });
    if (addresses == nullptr || capacity <= 0) return static_cast<int>(table.size());
    // Example: five addresses and a capacity of 3 write the first three and return 3, not the full
    // count.
    const int written = std::min(capacity, static_cast<int>(table.size()));
    std::copy_n(table.begin(), written, addresses);
    return written;
}

int cmnGetNetInterfaces(uint32_t* addresses, int capacity)
{
    return fillNetInterfaces(systemIPv4Addresses(), addresses, capacity);
}
