// The PBX call events as the channel's call listener hands them to the call bridge.
#include "channel/pbx/IPbxCallSink.h"
#include "channel/config/ChannelRunSettings.h"
#include "channel/pbx/PhoneCallListener.h"
#include "channel/controller/PhoneGui.h"
#include "engine/api/DtmfEvents.h"
#include "support/LogCapture.h"
#include "support/TempGatewayEnv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using MTObjects::THolder;

// Each callback appends one string, so a test can compare the whole order of calls with a single
// vector.
class RecordingSink : public IPbxCallSink {
public:
    void attachSoundBridges(const THolder<ICall>&) override { events.push_back("attach"); }
    void onPbxCallRinging(const THolder<ICall>&) override { events.push_back("ringing"); }
    void onPbxCallEstablished(const THolder<ICall>&) override { events.push_back("established"); }
    void onPbxCallHeld(const THolder<ICall>&) override { events.push_back("held"); }
    void onPbxCallEnded(const THolder<ICall>&) override { events.push_back("ended"); }
    void sendDtmfToSkype(const THolder<ICall>&, const std::string& digit) override { events.push_back("dtmf " + digit); }
    void disconnectAll() override { events.push_back("disconnect all"); }

    std::vector<std::string> events;
};

class PhoneCallListenerTest : public ::testing::Test {
protected:
    // Events travel listener → gui (its owner) → sink. gui is built from the run settings with a
    // null second argument.
    PhoneCallListenerTest() : gui(run, nullptr), listener(new CPhoneCallListener())
    {
        listener->setOwner(&gui);
        gui.setCallSink(&sink);
    }
    // The destructor body runs before any member is destroyed, so the listener loses its pointer
    // to gui while gui still exists.
    ~PhoneCallListenerTest() override { listener->setOwner(nullptr); }

    // Declared first, env is built before every other member and destroyed after them all.
    TempGatewayEnv env;
    RecordingSink sink;
    CChannelRunSettings run;
    PhoneGui gui;
    THolder<CPhoneCallListener> listener;
    vt_test::LogCapture log; // after the Skype side's own start-up lines

};

// Only in-band mode forwards a digit. Events 0–9 map to their digit, 10 to *, 11 to #, and 12–15
// to A–D; any other value, such as 16 or -1, sends "X". RFC 2833 and SIP INFO events reach no sink
// call. The call handle is empty in every case.
TEST_F(PhoneCallListenerTest, OnlyDigitsFoundInTheAudioGoToSkype)
{
    struct Case {
        int mode;
        int event;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {dtmf::kModeInband, 0, {"dtmf 0"}},   {dtmf::kModeInband, 9, {"dtmf 9"}},
        {dtmf::kModeInband, 10, {"dtmf *"}},  {dtmf::kModeInband, 11, {"dtmf #"}},
        {dtmf::kModeInband, 12, {"dtmf A"}},  {dtmf::kModeInband, 15, {"dtmf D"}},
        {dtmf::kModeInband, 16, {"dtmf X"}},  {dtmf::kModeInband, -1, {"dtmf X"}},
        {dtmf::kModeRfc2833, 5, {}},          {dtmf::kModeSipInfo, 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " event " + std::to_string(c.event));
        sink.events.clear();
        listener->OnDTMF(THolder<ICall>(), c.mode, c.event, 100);
        EXPECT_EQ(sink.events, c.expected);
    }
}

// Six events go in, but five sink calls and five Info lines come out: OnLocalHold produces
// neither. OnCalling is the one that asks the bridge to attach sound.
TEST_F(PhoneCallListenerTest, CallEventsAreLoggedAndHandedToTheBridge)
{
    listener->OnCalling({});
    listener->OnRinging({});
    listener->OnEstablished({});
    listener->OnLocalHold({});
    listener->OnHeld({});
    listener->OnEnded({});
    EXPECT_EQ(sink.events, (std::vector<std::string>{"attach", "ringing", "established", "held", "ended"}));
    EXPECT_EQ(log.messages("Info"),
              (std::vector<std::string>{"Calling PBX destination", "Incoming call from PBX ringing",
                                        "PBX call is now established", "PBX call is now held",
                                        "PBX call has been ended by PBX"}));

    // Only the SIP code appears in the Error line; the reason text "busy" is not logged.
    listener->OnFailed({}, 0, 486, "busy");
    EXPECT_EQ(log.messages("Error"),
              std::vector<std::string>{"Channel encountered a PBX connection problem: SIP error code 486"});

    // Without an owner (the channel is gone) the events reach nothing.
    sink.events.clear();
    // Once the owner is cleared, both ordinary events and DTMF are dropped.
    listener->setOwner(nullptr);
    listener->OnRinging({});
    listener->OnDTMF({}, dtmf::kModeInband, 1, 100);
    EXPECT_TRUE(sink.events.empty());
}

// Stopping the gui asks the sink to disconnect everything, once, and afterwards the gui reports
// not registered.
TEST_F(PhoneCallListenerTest, StopEndsEveryCallBeforeItReportsNotRegistered)
{
    gui.stop();
    EXPECT_EQ(sink.events, std::vector<std::string>{"disconnect all"});
    EXPECT_FALSE(gui.registered());
}

} // namespace
