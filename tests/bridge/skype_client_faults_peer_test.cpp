// The channel against a Skype client that misbehaves on the automation socket: event lines it cannot
// read, a first answer that breaks the framing, a flood of status events. The channel stays up, connects
// again at a growing pace, holds its memory, and once the real client is back it bridges calls at once.

#include "tests/support/BridgeCalls.h"
#include "tests/support/BridgeRig.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/ScriptedSkypeClient.h"
#include "tests/support/WaitUntil.h"

#include "channel/state/GateMonMsg.h"
#include "skype/protocol/SkypeProtocol.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

std::string errorAnswer(const std::vector<std::string>& request)
{
    return skypeproto::formatLine({request.at(0), skypeproto::kError, "busy"});
}

std::string statusFlood(int events)
{
    std::string flood = "EVENT 4 0\n";
    for (int i = 0; i < events; ++i)
        flood += i % 2 ? "EVENT 6 1\n" : "EVENT 6 2\n";
    return flood;
}

struct FaultCase {
    const char* name;
    ScriptedSkypeClient::Script script;
    std::chrono::seconds run; // from the first connection
    int fewestConnections;
    int mostConnections;
};

TEST(SkypeClientFaults, TheChannelOutlastsAClientThatBreaksItsAnswersAndBridgesOnceTheRealOneIsBack)
{
    BridgeRig rig{BridgeRig::Options()};
    ASSERT_TRUE(rig.start()) << rig.failure();
    const pid_t channel = rig.channelPid();
    ASSERT_EQ(rig.skypeClient().stop(), 0);
    const long residentBefore = residentKb(channel);

    const FaultCase cases[] = {
        // Each line is skipped; the connection goes on.
        {"event lines that do not parse",
         {okAnswer,
          "EVENT 4 0\nEVENT 8 abc 5\nEVENT 8 99999999999999999999 5\nEVENT 14 x 1\n"},
         3s, 1, 1},
        // The client is given up and tried again after 0.4, 0.8, 1.6, 3.2, 3.2 ... s, not at once (it was
        // 7,000 times in 10 s).
        {"a NUL byte as the first answer",
         {[](const std::vector<std::string>& request) {
              return request.at(0) + " OK " + std::string(1, '\0') + "\n";
          },
          ""},
         10s, 3, 8},
        {"100 KB as the first answer",
         {[](const std::vector<std::string>&) { return std::string(100 * 1024, 'x'); }, ""}, 10s, 2, 5},
        // The channel keeps up with it on one connection.
        {"200,000 user-status events", {errorAnswer, statusFlood(200000)}, 5s, 1, 1},
    };
    for (const FaultCase& fault : cases) {
        SCOPED_TRACE(fault.name);
        ScriptedSkypeClient client(rig.skypeSocket(), fault.script);
        ASSERT_TRUE(client.listening());
        ASSERT_TRUE(waitUntil([&] { return client.connections() > 0; }, 15s)) << rig.channelLog();
        std::this_thread::sleep_for(fault.run);
        const int connections = client.connections();
        EXPECT_GE(connections, fault.fewestConnections);
        EXPECT_LE(connections, fault.mostConnections);
        client.stop();
        ASSERT_EQ(kill(channel, 0), 0) << "the channel ended:\n" << rig.channelLog();
        ASSERT_EQ(rig.channelPid(), channel);
    }

    // The flood's connection ends once the channel has read all of it: a connection that worked, which ends
    // the period of failure.
    EXPECT_TRUE(waitUntil([&] { return occurrences(rig.channelLog(), "answers again, after") > 0; }, 60s, 200ms));
    const std::string log = rig.channelLog();
    EXPECT_NE(log.find("Skype event not understood, skipped: EVENT 8 abc 5"), std::string::npos) << log;
    EXPECT_NE(log.find("Skype events not understood: 2 more skipped"), std::string::npos) << log;
    // The broken answers of both cases are one period of failure, logged once; the flood's good
    // connection ends it.
    EXPECT_EQ(occurrences(log, "broke its answers"), 1u) << log;
    EXPECT_EQ(occurrences(log, "answers again, after"), 1u) << log;
    // Where resident memory tells, the flood leaves no trace.
    if (kResidentMemoryTellsLeaks) {
        EXPECT_LT(residentKb(channel) - residentBefore, 4 * 1024) << "kB before: " << residentBefore;
    }

    // The real client back: the channel attaches and accepts its user within 5 s, and bridges a call.
    const std::size_t from = rig.reportCount();
    ASSERT_TRUE(rig.skypeClient().start());
    EXPECT_GE(rig.waitForState(GMS_LOGGED_IN, 5s, from), 0) << rig.channelLog();
    const BridgeCallReport call = skypeCallsExtension(rig, {"alice", 600, '7'});
    EXPECT_TRUE(call.ok) << describe(call) << rig.channelLog();
    EXPECT_EQ(rig.stopChannel(), 0);
}

} // namespace
