#include "common/StoppableLookup.h"
#include "support/ForkedChild.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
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

// Once the process gives up waiting for names, a look-up with a time limit fails at once without asking the
// name service, while numbers are still read. In a child: the switch is never undone.
TEST(StoppableLookupThreads, AbandonedNameWaitsFailAtOnceAndNumbersStillCount)
{
    ForkedChild child([](const ForkedChild::Output& out) {
        abandonNameWaits();
        in_addr address{};
        const auto started = std::chrono::steady_clock::now();
        const LookupOutcome name = lookUpIPv4Within("localhost", address, std::chrono::seconds(10));
        const auto took = std::chrono::steady_clock::now() - started;
        const LookupOutcome number = lookUpIPv4Within("10.20.30.40", address, std::chrono::seconds(10));
        out.line(std::string(name == LookupOutcome::failed ? "ok" : "fail") + " a name fails");
        out.line(std::string(took < std::chrono::milliseconds(500) ? "ok" : "fail") + " at once");
        out.line(std::string(number == LookupOutcome::found && dotted(address) == "10.20.30.40" ? "ok" : "fail") +
                 " a number is read");
        return 0;
    });
    std::vector<std::string> lines;
    for (std::string line; !(line = child.readLine(std::chrono::seconds(20))).empty();)
        lines.push_back(line);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(lines, (std::vector<std::string> {"ok a name fails", "ok at once", "ok a number is read"}));
}

} // namespace
