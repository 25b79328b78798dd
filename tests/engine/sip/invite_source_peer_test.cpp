// A line that has a PBX takes new calls from that PBX only: anyone else who reaches the SIP port could
// otherwise make the gateway call whatever it dialled.

#include "CallTestEngine.h"

#include "support/LocalPorts.h"
#include "support/SippPeer.h"

#include <gtest/gtest.h>

namespace {

using calltest::CallEngineRun;
using calltest::EventLog;
using calltest::RecordingCallListener;
using MTObjects::THolder;
using testsupport::FreeLocalPort;
using testsupport::ScenarioFile;
using testsupport::SippPeer;

TEST(InviteSource, OnlyTheLinesPbxMayOfferACall)
{
    struct Case {
        const char* what;
        std::string proxy;
        const char* source;
        bool rings;
    };
    const int port = FreeLocalPort();
    CallEngineRun engine(port);
    ASSERT_TRUE(engine.Started());
    EventLog log;
    THolder<RecordingCallListener> listener(new RecordingCallListener(log));
    const std::vector<Case> cases = {
        {"from the PBX", "127.0.0.1:5060", "127.0.0.1", true},
        {"from another host", "127.0.0.1:5060", "127.0.0.2", false},
        {"from the PBX named by its host name", "localhost:5060", "127.0.0.1", true},
        {"with no PBX configured", "", "127.0.0.2", true},
    };
    int rung = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A line's parameters are set before it registers, as the channel does: each case has its own line.
        THolder<ILine> line = calltest::MakeLine(log, "alice", listener);
        LineParams params = calltest::LineFor("alice");
        params.proxy = c.proxy;
        line->SetParams(params);
        engine.Register("alice@127.0.0.1", calltest::SipLineOf(line));
        // A call that rings is refused here with 486, so both outcomes end the caller's scenario.
        SippPeer caller(ScenarioFile("uac_refused.xml"), 1,
                        {{"callee", "alice"}, {"code", c.rings ? "486" : "403"}},
                        "127.0.0.1:" + std::to_string(port), c.source);
        ASSERT_TRUE(caller.Ok());
        if (c.rings) {
            ASSERT_TRUE(log.WaitFor("Ringing", ++rung));
            log.LastCall()->Hangup(486);
        }
        EXPECT_EQ(caller.Wait(60), 0) << caller.Messages() << caller.Output();
        if (!c.rings) {
            EXPECT_NE(caller.Messages().find("SIP/2.0 403 Forbidden"), std::string::npos) << caller.Messages();
        }
    }
}

} // namespace
