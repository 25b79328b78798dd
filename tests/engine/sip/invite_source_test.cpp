// The PBX a line takes new calls from, as resolved when the line is configured.

#include "engine/sip/InviteSource.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <vector>

namespace {

// Builds a socket address from numeric IPv4 or IPv6 text. IPv4 gets port 5060 and IPv6 keeps port
// 0. Text that is neither leaves a zeroed storage with family zero.
sockaddr_storage addressOf(const char* text)
{
    sockaddr_storage ss {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    // inet_pton returns 1 only for a complete address of that family, so the IPv6 parse runs only
    // when the IPv4 one fails.
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(5060);
    } else if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
    }
    return ss;
}

TEST(InviteSource, TakesRequestsFromTheAddressesTheProxyResolvedTo)
{
    struct Case {
        const char* what;
        const char* proxy; // its host
        // A null source is passed to Accepts as a null pointer; the table expects it accepted only
        // when no proxy is set.
        const char* source; // nullptr: the source is not known
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"no proxy: anyone", "", "192.0.2.7", true},
        {"no proxy, unknown source", "", nullptr, true},
        {"the proxy's address", "127.0.0.1", "127.0.0.1", true},
        {"another address", "127.0.0.1", "127.0.0.2", false},
        {"an unknown source", "127.0.0.1", nullptr, false},
        {"a host name", "localhost", "127.0.0.1", true},
        {"an IPv6 proxy in brackets", "[::1]", "::1", true},
        {"an IPv6 proxy, IPv4 source", "[::1]", "127.0.0.1", false},
        {"a name that does not resolve", "no-such-pbx.invalid", "127.0.0.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh InviteSource for each case, so no earlier proxy carries over.
        InviteSource source;
        source.SetProxyHost(c.proxy);
        const sockaddr_storage from = c.source ? addressOf(c.source) : sockaddr_storage {};
        EXPECT_EQ(source.Accepts(c.source ? reinterpret_cast<const sockaddr*>(&from) : nullptr), c.accepted);
    }
}

TEST(InviteSource, ANewProxyReplacesTheOldOne)
{
    InviteSource source;
    const sockaddr_storage pbx = addressOf("127.0.0.1");
    const sockaddr_storage other = addressOf("127.0.0.2");
    // The proxy is first the other host, so the PBX's address is refused until the proxy is
    // replaced.
    source.SetProxyHost("127.0.0.2");
    EXPECT_FALSE(source.Accepts(reinterpret_cast<const sockaddr*>(&pbx)));
    source.SetProxyHost("127.0.0.1");
    EXPECT_TRUE(source.Accepts(reinterpret_cast<const sockaddr*>(&pbx)));
    EXPECT_FALSE(source.Accepts(reinterpret_cast<const sockaddr*>(&other)));
    // After AcceptNobody even the former proxy's address is refused; setting an empty host
    // afterwards goes back to accepting anyone.
    source.AcceptNobody();
    EXPECT_FALSE(source.Accepts(reinterpret_cast<const sockaddr*>(&pbx)));
    source.SetProxyHost("");
    EXPECT_TRUE(source.Accepts(reinterpret_cast<const sockaddr*>(&other)));
}

} // namespace
