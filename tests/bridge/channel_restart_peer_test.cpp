// A channel process that dies in a call (kill -9) and is started again: the Skype call it had taken does
// not stay open, silent, for good, and the new process carries calls.

#include "tests/support/BridgeCalls.h"
#include "tests/support/BridgeRig.h"
#include "tests/support/WaitUntil.h"

#include "skype/protocol/SkypeProtocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

std::optional<BridgeRig::SkypeCall> skypeCall(BridgeRig& rig, long long id)
{
    for (const BridgeRig::SkypeCall& call : rig.skypeCalls())
        if (call.id == id)
            return call;
    return std::nullopt;
}

TEST(ChannelRestart, AKilledChannelsSkypeCallEndsAtTheNextStartAndNewCallsWork)
{
    BridgeRig rig{BridgeRig::Options()};
    ASSERT_TRUE(rig.start()) << rig.failure();

    // A Skype user calls the extension; the phone answers and the call is bridged.
    const ProgramResult callIn = rig.skypectl({"call-in", "alice", "--play", "tone:600"});
    ASSERT_EQ(callIn.exitCode, 0) << callIn.err;
    const long long bridged = std::stoll(callIn.out);
    ASSERT_TRUE(rig.phone().WaitEstablished(30)) << rig.channelLog();
    ASSERT_EQ(rig.skypectl({"wait", std::to_string(bridged), std::to_string(skypeproto::kCallInProgress)}).exitCode, 0)
        << rig.channelLog();

    ASSERT_TRUE(rig.killAndRestartChannel()) << rig.failure() << [&] {
        std::string all;
        for (const auto& r : rig.reports())
            all += std::to_string(r.sipState) + "/" + channelStateName(r.code) + " ";
        return all;
    }();

    // The new process ends the call nobody bridges any more.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto call = skypeCall(rig, bridged);
            return call && skypeproto::isFinalCallStatus(call->status);
        },
        30s))
        << rig.channelLog();

    // The phone's side of the dead call went silent; its user hangs up. Then calls work both ways.
    rig.phone().Hangup();
    ASSERT_TRUE(rig.phone().WaitClosed(30));
    const BridgeCallReport inbound = skypeCallsExtension(rig, {"alice", 600, '7'});
    EXPECT_TRUE(inbound.ok) << describe(inbound) << rig.channelLog();
    EXPECT_EQ(rig.stopChannel(), 0);
}

// The channel dies while the Skype call it placed for a PBX caller still rings at the Skype user: started
// again, it ends that call, which nobody would ever bridge.
TEST(ChannelRestart, AKilledChannelsPlacedSkypeCallEndsAtTheNextStart)
{
    BridgeRig rig{BridgeRig::Options()};
    ASSERT_TRUE(rig.start()) << rig.failure();
    ASSERT_EQ(rig.skypectl({"peer", "bob", "--answer", "never"}).exitCode, 0);
    ASSERT_TRUE(rig.phone().Dial("sip:bob@127.0.0.1:" + std::to_string(rig.pbx().Port())));
    std::optional<BridgeRig::SkypeCall> placed;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const BridgeRig::SkypeCall& call : rig.skypeCalls())
                if (call.peer == "bob" && !skypeproto::isFinalCallStatus(call.status))
                    placed = call;
            return placed.has_value();
        },
        30s))
        << rig.channelLog();
    EXPECT_EQ(placed->kind, skypeproto::kKindOutgoingP2p);

    ASSERT_TRUE(rig.killAndRestartChannel()) << rig.failure();
    const auto restarted = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto call = skypeCall(rig, placed->id);
            return call && skypeproto::isFinalCallStatus(call->status);
        },
        30s))
        << rig.channelLog();
    EXPECT_LE(std::chrono::steady_clock::now() - restarted, 5s);
    EXPECT_NE(rig.channelLog().find("Call (skypeid " + std::to_string(placed->id) + ") is bridged by no one"),
              std::string::npos);
    rig.phone().Hangup();
    EXPECT_EQ(rig.stopChannel(), 0);
}

} // namespace
