#include "common/HostResolve.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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
        SCOPED_TRACE(c.name ? c.name : "(null)");
        std::string out = "left over";
        EXPECT_EQ(cmnResolveHostByName(c.name, out), c.resolves);
        EXPECT_EQ(out, c.result);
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
