#include "common/StoppableLookup.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

namespace {

std::string dotted(const in_addr& address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

TEST(StoppableLookupThreads, AnswersNamesAndNumbersAndLeavesAtAStop)
{
    struct Case {
        const char* host;
        bool stopFirst;
        LookupOutcome outcome;
        std::string address;
    };
    // Numbers need no resolver, so a stop asked for already does not keep them from being answered.
    const std::vector<Case> cases = {
        {"localhost", false, LookupOutcome::found, "127.0.0.1"},
        {"127.0.0.1", false, LookupOutcome::found, "127.0.0.1"},
        {"127.1", false, LookupOutcome::found, "127.0.0.1"},
        {"10.20.30.40", true, LookupOutcome::found, "10.20.30.40"},
        {"no-such-host.invalid", false, LookupOutcome::failed, "0.0.0.0"},
        {"localhost", true, LookupOutcome::stopped, "0.0.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.stopFirst ? " after a stop" : ""));
        std::stop_source stop;
        if (c.stopFirst)
            stop.request_stop();
        in_addr address{};
        EXPECT_EQ(lookUpIPv4Stoppable(c.host, address, stop.get_token()), c.outcome);
        EXPECT_EQ(dotted(address), c.address);
    }
}

} // namespace
