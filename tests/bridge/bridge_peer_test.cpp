// The gateway end to end on 127.0.0.1: kamailio as the PBX, baresip as its extension, the Skype stand-in
// and the channel host program carry calls both ways with their audio and digits.

#include "tests/support/BridgeCalls.h"
#include "tests/support/BridgeRig.h"

#include "tests/support/SippPeer.h"

#include "channel/state/GateMonMsg.h"

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

class BridgeEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.start()) << rig.failure(); }

    BridgeRig rig{BridgeRig::Options()};
};

TEST_F(BridgeEndToEnd, BothRoadsCarryTonesAndDigitsAndEitherSideEndsTheCall)
{
    const BridgeCallReport inbound = skypeCallsExtension(rig, {"alice", 600, '7'});
    EXPECT_TRUE(inbound.ok) << describe(inbound) << rig.channelLog();
    const BridgeCallReport outbound = extensionCallsSkype(rig, {"bob", 450, '9'});
    EXPECT_TRUE(outbound.ok) << describe(outbound) << rig.channelLog();
    EXPECT_EQ(rig.stopChannel(), 0);
}

} // namespace

// The PBX calls Skype names that cannot take the call: each refusal reaches the PBX with its own code.
TEST_F(BridgeEndToEnd, PbxCallsThatSkypeCannotTakeAreRefusedWithTheirCodes)
{
    struct Case {
        const char* name;
        const char* answer; // null: a name the Skype network does not know
        int code;
    };
    const std::vector<Case> cases = {
        {"busybee", "busy", 486}, {"refuser", "refuse", 403}, {"sleeper", "offline", 410}, {"nobody", nullptr, 404}};
    const std::string pbx = "127.0.0.1:" + std::to_string(rig.pbx().Port());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.answer) {
            ASSERT_EQ(rig.skypectl({"peer", c.name, "--answer", c.answer}).exitCode, 0);
        }
        SippPeer phone(ScenarioFile("uac_refused.xml"), 1, {{"callee", c.name}, {"code", std::to_string(c.code)}},
                       pbx);
        ASSERT_TRUE(phone.Ok());
        EXPECT_EQ(phone.Wait(60), 0) << phone.Messages() << phone.Output();
    }
    EXPECT_GE(rig.waitForState(GMS_ON_HOOK, std::chrono::seconds(30)), 0);
}

// Only the PBX may make the channel's Skype account call anyone.
TEST_F(BridgeEndToEnd, InvitesFromAnotherAddressThanThePbxAreForbidden)
{
    SippPeer stranger(ScenarioFile("uac_refused.xml"), 1, {{"callee", "echo123"}, {"code", "403"}},
                      "127.0.0.1:" + std::to_string(rig.channelSipPort()), "127.0.0.2");
    ASSERT_TRUE(stranger.Ok());
    EXPECT_EQ(stranger.Wait(60), 0) << stranger.Messages() << stranger.Output();
    EXPECT_TRUE(rig.skypeCalls().empty()) << "no Skype call was started";
}
