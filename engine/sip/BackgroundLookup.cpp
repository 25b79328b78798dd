/*
 * Resolves host names off the caller's thread and converts between text hosts and socket
 * addresses. LookUpInBackground starts one detached thread per look-up. IsNumericHost and
 * UriHostOf strip or add the brackets that an IPv6 URI host carries.
 */
#include "engine/sip/BackgroundLookup.h"

#include "common/HostResolve.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <pthread.h>
#include <system_error>
#include <thread>

bool LookUpInBackground(const std::string& host, std::function<void(std::vector<sockaddr_storage>)> answered)
{
    try {
        // The name and callback are moved into the thread. Because it is detached, nobody joins
        // it, and answered runs there.
        std::thread([name = hostWithoutBrackets(host), answered = std::move(answered)] {
            ::pthread_setname_np(::pthread_self(), "vt-sip-lookup");
            answered(resolveHostAddresses(name.c_str()));
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool IsNumericHost(const std::string& host)
{
    const std::string bare = hostWithoutBrackets(host);
    in6_addr address {};
    return inet_pton(AF_INET, bare.c_str(), &address) == 1 || inet_pton(AF_INET6, bare.c_str(), &address) == 1;
}

std::string UriHostOf(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text, sizeof text);
        return text;
    }
    // Every family other than AF_INET is read as IPv6. A failed conversion leaves the text empty.
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]";
}
