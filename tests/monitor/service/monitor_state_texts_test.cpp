// The main window's texts for a state message: the status lines and the row of a channel.
#include "monitor/service/presentation/MonitorControlIds.h"
#include "monitor/service/presentation/MonitorStateTexts.h"
#include "support/monitor/WindowFakes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace monitor;

namespace {

// The record of channel 5.
GATEMONMSG windowMessage(std::int32_t sipState, std::uint32_t skypeState, std::int32_t balance = 0,
                         const char* peer = "")
{
    // Every message is for channel 5. The balance defaults to zero and the peer to an empty name;
    // only the row tests and the credit test override them.
    return vt_test::windowRecord(5, sipState, skypeState, balance, peer);
}

// The name becomes the generated test's suffix. The text is compared only when a control id is
// expected.
struct StatusCase {
    const char* name;
    std::int32_t sipState;
    std::uint32_t skypeState;
    int controlId; // 0: not a status message
    const char* text;
};

class StatusLines : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusLines, SetOneLineOrNone)
{
    const StatusCase& row = GetParam();
    const auto line = statusLine(windowMessage(row.sipState, row.skypeState));
    // A message that belongs to no status line must give an empty optional. The streamed text is
    // read only when this check fails, which is exactly when a line was produced.
    if (row.controlId == 0) {
        EXPECT_FALSE(line.has_value()) << line->text;
        return;
    }
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->controlId, row.controlId);
    EXPECT_EQ(line->text, row.text);
}

// The cases fix a precedence. A PBX code of 100 or 101 wins over a Skype code, and a Skype code
// wins over a service code from 300 to 303. The Skype code is read beneath the high flag bits, so
// 0x08000065 still counts as 101, since 0x65 is 101. Channel codes such as 3 and 200, the all-zero
// hello, and 304 just past the service range give no line.
INSTANTIATE_TEST_SUITE_P(
    Messages, StatusLines,
    ::testing::Values(
        StatusCase{"pbxReachable", 101, 0, ids::kPbxState, " PBX server is reachable"},
        StatusCase{"pbxUnreachable", 100, 0, ids::kPbxState, " PBX server NOT reachable!"},
        StatusCase{"pbxBeforeSkype", 100, 101, ids::kPbxState, " PBX server NOT reachable!"},
        StatusCase{"skypeReachable", 0, 101, ids::kSkypeServerState, " Skype\u2122 server is reachable"},
        StatusCase{"skypeUnreachable", 0, 100, ids::kSkypeServerState, " Skype\u2122 server NOT reachable!"},
        StatusCase{"skypeCodeUnderFlags", 3, 0x08000065, ids::kSkypeServerState, " Skype\u2122 server is reachable"},
        StatusCase{"serviceNotInstalled", 300, 0, ids::kServiceState, " Gateway service not installed"},
        StatusCase{"serviceRunning", 301, 0, ids::kServiceState, " Gateway service is running"},
        StatusCase{"serviceStopped", 302, 0, ids::kServiceState, " Gateway service is stopped"},
        StatusCase{"serviceNotAccessible", 303, 0, ids::kServiceState, " Gateway service not accessible"},
        StatusCase{"skypeBeforeService", 302, 101, ids::kSkypeServerState, " Skype\u2122 server is reachable"},
        StatusCase{"channelState", 3, 0x08000007, 0, ""},
        StatusCase{"channelStopped", 200, 0, 0, ""},
        StatusCase{"hello", 0, 0, 0, ""},
        StatusCase{"serviceRangeEnd", 304, 0, 0, ""}),
    [](const auto& param) { return std::string(param.param.name); });

// The channel and the computer as a row's update sees them.
RowFacts runningChannel()
{
    // Skype is installed, both programs run, the user is an administrator and a user is
    // configured, but no current Skype user is set. The row cases vary this baseline one fact at a
    // time.
    RowFacts facts;
    facts.configuredSkypeUser = "configured.user";
    facts.skypeInstalled = true;
    facts.administrator = true;
    facts.hostRunning = true;
    facts.skypeRunning = true;
    return facts;
}

// The facts are taken by value, so each variant below is a changed copy and its base stays as it
// was.
RowFacts with(RowFacts facts, void (*change)(RowFacts&))
{
    change(facts);
    return facts;
}

// These are disengaged optionals. A case that expects one of them expects the update to leave that
// image or column as it was.
const std::optional<std::string> kept;
const std::optional<int> imageKept;

struct RowCase {
    const char* name;
    std::int32_t sipState;
    std::uint32_t skypeState;
    const char* peer;
    RowFacts facts;
    // In the cases, 0 is a stopped channel, 2 is on hook, 3 is talking or on hold and 4 is an
    // incoming or outgoing call. 1 covers lost attachment, pending authorization and initializing.
    std::optional<int> image;
    std::optional<std::string> account; // column 2
    std::optional<std::string> pbx;     // column 3
    std::optional<std::string> skype;   // column 4
    std::optional<std::string> credit;  // column 5
};

class RowUpdates : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowUpdates, ChangeTheImageAndColumnsAsTheMessageSays)
{
    const RowCase& row = GetParam();
    // Every row uses a balance of 1234, so a credit that is shown reads 12.34.
    const RowUpdate update = rowUpdate(windowMessage(row.sipState, row.skypeState, 1234, row.peer), row.facts);
    EXPECT_EQ(update.image, row.image);
    EXPECT_EQ(update.column(2), row.account);
    EXPECT_EQ(update.column(3), row.pbx);
    EXPECT_EQ(update.column(4), row.skype);
    EXPECT_EQ(update.column(5), row.credit);
}

// Each variant changes one thing from its base: Skype stopped, the host stopped, a live current
// user, that live channel disabled, no configured user, no administrator, or no Skype client at
// all.
const RowFacts kRunning = runningChannel();
const RowFacts kSkypeGone = with(kRunning, [](RowFacts& f) { f.skypeRunning = false; });
const RowFacts kHostGone = with(kRunning, [](RowFacts& f) { f.hostRunning = false; });
const RowFacts kLive = with(kRunning, [](RowFacts& f) { f.currentSkypeUser = "live.user"; });
const RowFacts kDisabled = with(kLive, [](RowFacts& f) { f.disabled = true; });
const RowFacts kNoUser = with(kRunning, [](RowFacts& f) { f.configuredSkypeUser.clear(); });
const RowFacts kNoUserNotAdmin = with(kNoUser, [](RowFacts& f) { f.administrator = false; });
const RowFacts kNoClient = with(kNoUser, [](RowFacts& f) {
    f.skypeInstalled = false;
    f.skypeRunning = false;
});

// The expected texts read the Skype state's top byte as the online status and its low bits as the
// call or connection code. 0x08 is Online, 0x01 Away, 0x10 Invisible, 0x20 DoNotDisturb, and no
// flag, or two flags as in 0x09000007, is Offline. So 0x08000004 is Online with an incoming call
// and 0x20000006 is DoNotDisturb on hold. A plain value like 100 carries no flags and shows "---".
INSTANTIATE_TEST_SUITE_P(
    Messages, RowUpdates,
    ::testing::Values(
        // Images, in the order of their rules.
        RowCase{"stoppedChannel", 200, 0, "", kLive, 0, "live.user", "---", "---", "---"},
        RowCase{"stoppedWithoutClient", 200, 0, "", kNoClient, 0, "<Skype\u2122 not installed>", "---",
                "not installed", "---"},
        RowCase{"incomingCall", 3, 0x08000004, "carol", kRunning, 4, kept, "Registered",
                "Online - incoming call from carol", "12.34"},
        RowCase{"callingOffline", 3, 0x0000000B, "dave", kRunning, 4, kept, "Registered", "Offline - calling dave",
                "12.34"},
        RowCase{"talkOnline", 3, 0x08000005, "bob", kRunning, 3, kept, "Registered", "Online - talk with bob",
                "12.34"},
        RowCase{"onHoldDoNotDisturb", 3, 0x20000006, "", kRunning, 3, kept, "Registered", "DoNotDisturb - On Hold",
                "12.34"},
        RowCase{"loggedInOffline", 0, 0x00000007, "", kLive, 1, "live.user", kept, "Offline - On Hook", "12.34"},
        RowCase{"attachLostWhileSkypeRuns", 3, 0x08000001, "", kRunning, 1, "configured.user", "Registered",
                "Not connected", "---"},
        RowCase{"attachLostSkypeGone", 3, 0x08000001, "", kSkypeGone, 1, "configured.user", "Registered", "---",
                "---"},
        RowCase{"pendingConnecting", 3, 0x02000002, "", kRunning, 1, kept, "Registered",
                "Connecting - Pending authorization", "---"},
        RowCase{"attachingPausing", 3, 0x0400000C, "", kRunning, 1, kept, "Registered",
                "Pausing - Pending authorization", "---"},
        RowCase{"sipConnecting", 2, 0x10000008, "", kRunning, 1, kept, "Connecting...",
                "Invisible - Initializing...", "---"},
        RowCase{"sipNotRegisteredBeforeOnHook", 1, 0x08000003, "", kRunning, 1, kept, "Not registered",
                "Online - On Hook", "12.34"},
        RowCase{"twoFlagsAreOffline", 3, 0x09000007, "", kLive, 2, "live.user", "Registered", "Offline - On Hook",
                "12.34"},
        RowCase{"onHookAway", 3, 0x01000003, "", kRunning, 2, kept, "Registered", "Away - On Hook", "12.34"},
        RowCase{"transferringKeepsImage", 3, 0x08000009, "", kRunning, imageKept, kept, "Registered",
                "Online - Transferring call", "12.34"},
        RowCase{"transferredIsOnHook", 3, 0x0800000A, "", kRunning, imageKept, kept, "Registered", "Online - On Hook",
                "12.34"},
        // Codes the window does not show keep the Skype status.
        RowCase{"accessDenied", 3, 0x0800000D, "", kRunning, imageKept, kept, "Registered", kept, "12.34"},
        RowCase{"noSkypeSupport", 3, 0x0800000E, "", kRunning, imageKept, kept, "Registered", kept, "12.34"},
        RowCase{"unknownCode", 3, 0x0800000F, "", kRunning, imageKept, kept, "Registered", kept, "12.34"},
        RowCase{"flagsOnly", 3, 0x08000000, "", kRunning, imageKept, kept, "Registered", kept, "---"},
        // sipState: 0 keeps the PBX status, others name it.
        RowCase{"sipUnchanged", 0, 0x08000003, "", kRunning, 2, kept, kept, "Online - On Hook", "12.34"},
        RowCase{"sipUnknown", 7, 0x08000003, "", kRunning, 2, kept, "Not available", "Online - On Hook", "12.34"},
        RowCase{"hello", 0, 0, "", kLive, 1, "live.user", kept, kept, "---"},
        RowCase{"skypeServerValue", 3, 100, "", kRunning, 1, kept, "Registered", "---", "---"},
        // Credit only with both programs running and a code that has one.
        RowCase{"creditWithoutSkype", 3, 0x08000007, "", kSkypeGone, 2, "configured.user", "Registered",
                "Online - On Hook", "---"},
        RowCase{"creditWithoutHost", 3, 0x08000007, "", kHostGone, 2, "configured.user", "Registered",
                "Online - On Hook", "---"},
        // The Skype account column: disabled, the current user, the configured one, then the fallbacks.
        RowCase{"disabledChannel", 200, 0, "", kDisabled, 0, "<channel disabled>", "---", "---", "---"},
        RowCase{"noUserAdministrator", 200, 0, "", kNoUser, 0, "<not set>", "---", "---", "---"},
        RowCase{"noUserOtherUser", 200, 0, "", kNoUserNotAdmin, 0, "n/a", "---", "---", "---"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(RowUpdate, ReadsThePeerWithinItsFieldWhenTheSenderLeftNoEnd)
{
    // Bytes placed right after the message in memory would show up as Z characters if the peer
    // were read past its field.
    struct {
        GATEMONMSG message;
        char after[8];
    } received;
    received.message = windowMessage(3, 0x08000005);
    // The peer field is filled to its last byte with no terminating zero, so the update must bound
    // its read by the field's size.
    std::memset(received.message.peer, 'p', sizeof received.message.peer);
    std::memset(received.after, 'Z', sizeof received.after);
    const RowUpdate update = rowUpdate(received.message, runningChannel());
    // The expected text assumes the peer field holds 40 characters.
    EXPECT_EQ(update.column(4), "Online - talk with " + std::string(40, 'p'));
}

TEST(RowUpdate, ShowsTheCreditInHundredths)
{
    // Balances are hundredths. 5 becomes 0.05 with a leading zero, -250 becomes -2.50 with the
    // sign in front, and 100000 is shown without grouping.
    for (const auto& [balance, text] : std::vector<std::pair<std::int32_t, std::string>>{
             {1234, "12.34"}, {0, "0.00"}, {5, "0.05"}, {-250, "-2.50"}, {100000, "1000.00"}}) {
        SCOPED_TRACE(balance);
        EXPECT_EQ(rowUpdate(windowMessage(3, 0x08000007, balance), runningChannel()).column(5), text);
    }
}

} // namespace
