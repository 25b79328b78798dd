/*
 * Tests four host-resolution helpers, each checked against a table of inputs: name-to-IPv4 lookup,
 * listing all addresses of a host with a port, removing IPv6 brackets, and replacing the host
 * inside a SIP address. Each case is named with SCOPED_TRACE so a failing entry can be found in
 * the output. The expected results give the rules for empty, null, unresolvable and IPv6-only
 * input.
 */
#include "common/HostResolve.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

namespace {

// On success the call returns true and writes the dotted IPv4 text. On failure it returns false
// and writes the name itself, or an empty string for empty or null input. Because out starts as
// "left over" and no case expects that text, every case shows out being overwritten.
TEST(HostResolve, ResolvesToTheFirstIPv4AddressOrKeepsTheName)
{
    struct Case {
        const char* name;
        bool resolves;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"localhost", true, "127.0.0.1"},
        {"LOCALHOST", true, "127.0.0.1"},
        {"127.0.0.1", true, "127.0.0.1"},
        {"10.20.30.40", true, "10.20.30.40"},
        {"", false, ""},
        {nullptr, false, ""},
        {"no-such-host.invalid", false, "no-such-host.invalid"},
        {"::1", false, "::1"}, // only IPv4 addresses count
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE cannot take a null C string, so the null case is labelled "(null)" instead.
        SCOPED_TRACE(c.name ? c.name : "(null)");
        std::string out = "left over";
        EXPECT_EQ(cmnResolveHostByName(c.name, out), c.resolves);
        EXPECT_EQ(out, c.result);
    }
}

TEST(HostResolve, AllAddressesOfAHostWithThePortAsked)
{
    // Turns each returned address into text with inet_ntop, and checks that its port, read back
    // through ntohs from network byte order, equals the port asked for. Any family other than
    // AF_INET is read as sockaddr_in6. INET6_ADDRSTRLEN is large enough for both text forms.
    auto texts = [](const std::vector<sockaddr_storage>& addresses, int port) {
        std::vector<std::string> out;
        for (const sockaddr_storage& a : addresses) {
            char text[INET6_ADDRSTRLEN] = "";
            if (a.ss_family == AF_INET) {
                const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
                EXPECT_EQ(ntohs(v4.sin_port), port);
                inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
            } else {
                const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
                EXPECT_EQ(ntohs(v6.sin6_port), port);
                inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
            }
            out.push_back(text);
        }
        return out;
    };
    using Texts = std::vector<std::string>;
    // With AF_UNSPEC, a literal address gives exactly one entry of its own family, carrying the
    // requested port.
    EXPECT_EQ(texts(resolveHostAddresses("127.0.0.1", AF_UNSPEC, 5060), 5060), Texts {"127.0.0.1"});
    EXPECT_EQ(texts(resolveHostAddresses("::1", AF_UNSPEC, 0), 0), Texts {"::1"});
    // The family filter drops an IPv6 literal when only AF_INET is asked for. The calls that
    // follow rely on the default family and port.
    EXPECT_TRUE(resolveHostAddresses("::1", AF_INET).empty());
    EXPECT_TRUE(resolveHostAddresses("[::1]").empty()) << "brackets are the URI's, not the name's";
    EXPECT_TRUE(resolveHostAddresses("no-such-host.invalid").empty());
    EXPECT_TRUE(resolveHostAddresses(nullptr).empty());
    // localhost may map to several addresses, so only the first one is pinned to 127.0.0.1.
    const Texts local = texts(resolveHostAddresses("localhost", AF_INET, 7), 7);
    ASSERT_FALSE(local.empty());
    EXPECT_EQ(local.front(), "127.0.0.1");
}

// Brackets are removed only when the text opens with '[', closes with ']' and has something
// between them. "[]" and "[::1" come back unchanged.
TEST(HostResolve, BracketsOfAnIPv6HostAreDropped)
{
    struct Case {
        const char* host;
        const char* bare;
    };
    const std::vector<Case> cases = {
        {"[::1]", "::1"}, {"[2001:db8::5]", "2001:db8::5"}, {"::1", "::1"}, {"pbx.example", "pbx.example"},
        {"[]", "[]"}, {"[::1", "[::1"}, {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(hostWithoutBrackets(c.host), c.bare);
    }
}

TEST(HostResolve, SipAddressHostIsReplacedByItsAddress)
{
    struct Case {
        const char* address;
        const char* result;
    };
    const std::vector<Case> cases = {
        {"2001@localhost:5060", "2001@127.0.0.1:5060"},
        {"sip:2001@localhost:5060", "sip:2001@127.0.0.1:5060"},
        {"12@localhost:5061", "12@127.0.0.1:5061"},           // "@" at index 2 is still looked at
        {"1@localhost:5060", "1@localhost:5060"},             // "@" at index 1 is not
        {"2001@localhost", "2001@localhost"},                 // no ":" after the "@"
        {"sip:2001@localhost", "sip:2001@localhost"},         // the only ":" stands before the "@"
        {"2001@:5060", "2001@:5060"},                         // nothing between them
        {"localhost:5060", "localhost:5060"},                 // no "@"
        {"a@b@localhost:5060", "a@b@127.0.0.1:5060"},         // the "@" nearest the ":" counts
        {"2001@no-such-host.invalid:5060", "2001@no-such-host.invalid:5060"},
        {"2001@10.0.0.9:5060", "2001@10.0.0.9:5060"},
        {"ab", "ab"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        std::string address = c.address;
        resolveSipAddressHost(address);
        EXPECT_EQ(address, c.result);
    }
}

} // namespace
