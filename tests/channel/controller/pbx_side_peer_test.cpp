// The channel's PBX side in this process against kamailio on 127.0.0.1: engine start-up from the
// settings, registration and unregistration of the channel's line, and the SIP states it reports.
#include "channel/config/ChannelRunSettings.h"
#include "channel/config/GatewayINI.h"
#include "channel/state/GateMonMsg.h"
#include "channel/state/IChannelStateReport.h"
#include "channel/controller/PhoneCtrlFactory.h"
#include "channel/controller/PhoneGui.h"
#include "support/KamailioRegistrar.h"
#include "support/LocalPorts.h"
#include "support/LogCapture.h"
#include "support/TempGatewayEnv.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using MTObjects::THolder;
using testsupport::FreeLocalPort;
using testsupport::KamailioRegistrar;

// The SIP states the PBX side reports, in order.
class RecordingReport : public IChannelStateReport {
public:
    void start(int, int, bool) override {}
    void notifyState(std::string_view, int kind, std::uint32_t, const char*, int) override
    {
        if (kind == 0)
            return;
        std::lock_guard<std::mutex> lock(m_lock);
        m_states.push_back(kind);
        m_changed.notify_all();
    }
    void close() override {}

    bool waitFor(int state)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, 60s, [&] {
            return std::find(m_states.begin(), m_states.end(), state) != m_states.end();
        });
    }
    std::vector<int> states()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_states;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<int> m_states;
};

CGatewayINI channelConfiguration(int pbxPort, int localPort, const std::string& password)
{
    CGatewayINI ini;
    ini.cmnParams.pbxAddress = "127.0.0.1";
    ini.cmnParams.pbxPort = std::to_string(pbxPort);
    ini.cmnParams.localNetwork = "127.0.0.1";
    ini.cmnParams.rtpFirstPort = "30000";
    ini.cmnParams.rtpLastPort = "30099";
    ini.cmnParams.registrationTime = 2;
    ini.cmnParams.registrationRetry = 1;
    ini.profile.account = 7;
    ini.profile.authUser = "alice";
    ini.profile.authId = "alice";
    ini.profile.authPass = password;
    ini.profile.localPort = localPort;
    return ini;
}

PbxConnection connectionFor(const CGlobalSettings& settings)
{
    return {settings.pbxAddress, settings.pbxPort, settings.user, settings.password, settings.authId};
}

std::size_t countOf(const std::vector<std::string>& lines, const std::string& prefix)
{
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

class PbxSidePeerThreads : public ::testing::Test {
protected:
    PbxSidePeerThreads()
    {
        // Outside configuration mode (the default): the line is made and registered.
        factory.init();
    }
    ~PbxSidePeerThreads() override { factory.stopEngines(); }

    // Starts the engines for a PBX on `pbxPort` and connects the PBX side, which reports to `report`; null
    // when the engines do not start.
    std::unique_ptr<PhoneGui> connectPbxSide(int pbxPort, const std::string& password, RecordingReport& report)
    {
        factory.fillSettings(channelConfiguration(pbxPort, FreeLocalPort(1), password));
        if (!factory.startEngines())
            return nullptr;
        auto gui = std::make_unique<PhoneGui>(run, &report);
        gui->setListeners(factory.settings());
        gui->connect(connectionFor(*factory.settings()));
        return gui;
    }

    TempGatewayEnv env;
    vt_test::LogCapture log;
    CChannelRunSettings run;
    CPhoneCtrlFactory factory{run};
};

TEST_F(PbxSidePeerThreads, RegistersReportsTheStateAndUnregistersWithExpiresZero)
{
    KamailioRegistrar registrar({});
    ASSERT_TRUE(registrar.Ok()) << registrar.Log();
    RecordingReport report;
    {
        const std::unique_ptr<PhoneGui> connected = connectPbxSide(registrar.Port(), "secret", report);
        ASSERT_TRUE(connected) << log.text();
        PhoneGui& gui = *connected;
        ASSERT_TRUE(report.waitFor(GMS_SIP_REGISTERED)) << log.text();
        EXPECT_TRUE(gui.registered());
        EXPECT_TRUE(gui.lineListener().status().IsRegistered());
        const LineParams params = gui.lineListener().params();
        EXPECT_EQ(params.proxy, "127.0.0.1:" + std::to_string(registrar.Port()));
        EXPECT_EQ(params.userAgent, "VelmarTolvane 2.0.9919.0");

        gui.stop();
        EXPECT_FALSE(gui.registered());
        EXPECT_EQ(report.states().back(), GMS_SIP_NOT_REGISTERED);
        gui.stopAll();
    }
    // The un-REGISTER goes out on the SIP thread and its answer comes back there: wait for both ends of it.
    testsupport::waitUntil([&] {
        return countOf(registrar.Requests(), "REGISTER expires=0") > 0 &&
               countOf(log.messages("Info"), "Gateway is now unregistered") > 0;
    });
    const std::vector<std::string> requests = registrar.Requests();
    EXPECT_GE(countOf(requests, "REGISTER"), 2u);
    EXPECT_EQ(countOf(requests, "REGISTER expires=0"), 1u) << ::testing::PrintToString(requests);

    const std::vector<std::string> info = log.messages("Info");
    EXPECT_EQ(countOf(info, "Registration to PBX succeeded"), 1u);
    EXPECT_EQ(countOf(info, "Gateway is now unregistered"), 1u);
    // The registration lines name the account, never its password.
    EXPECT_EQ(log.text().find("secret"), std::string::npos);
}

TEST_F(PbxSidePeerThreads, AWrongPasswordIsReportedOncePerFailurePeriod)
{
    KamailioRegistrar registrar({});
    ASSERT_TRUE(registrar.Ok()) << registrar.Log();
    RecordingReport report;
    const std::unique_ptr<PhoneGui> connected = connectPbxSide(registrar.Port(), "wrong", report);
    ASSERT_TRUE(connected) << log.text();
    PhoneGui& gui = *connected;
    ASSERT_TRUE(report.waitFor(GMS_SIP_NOT_REGISTERED)) << log.text();
    EXPECT_FALSE(gui.registered());
    const THolder<ILine> line = gui.lineListener().line();
    ASSERT_FALSE(line.IsNullOrInvalid());

    // Further failures of the same period stay silent; after a success the next one is logged again.
    CPhoneLineListener& listener = gui.lineListener();
    listener.OnRegistrationFailed(line, 403);
    listener.OnRegistrationFailed(line, 403);
    const std::vector<std::string> errors = log.messages("Error");
    EXPECT_EQ(countOf(errors, "Channel cannot register to PBX, SIP error code"), 1u)
        << ::testing::PrintToString(errors);
    listener.OnRegistered(line);
    EXPECT_TRUE(gui.registered());
    listener.OnRegistrationFailed(line, 503);
    EXPECT_EQ(countOf(log.messages("Error"), "Channel cannot register to PBX, SIP error code 503"), 1u);
    EXPECT_EQ(listener.status().GetErrorCode(), 503);
    // Events of a line that is not the channel's are not its own.
    listener.OnRegistered(THolder<ILine>());
    EXPECT_FALSE(gui.registered());
    gui.stopAll();
}

// A line stopped while its registration is still retried (the PBX does not answer yet) stops retrying:
// once the PBX is there, no REGISTER of the line let go reaches it.
TEST_F(PbxSidePeerThreads, ALineStoppedBeforeItRegistersNeverRegistersLater)
{
    // Nothing listens on the PBX's port yet: each REGISTER fails at once, and is retried after 1, 2, 4 s.
    const int pbxPort = FreeLocalPort(1);
    RecordingReport report;
    const std::unique_ptr<PhoneGui> connected = connectPbxSide(pbxPort, "secret", report);
    ASSERT_TRUE(connected) << log.text();
    PhoneGui& gui = *connected;
    ASSERT_TRUE(report.waitFor(GMS_SIP_NOT_REGISTERED)) << log.text();
    ASSERT_FALSE(gui.registered());
    gui.stop();

    KamailioRegistrar::Options options;
    options.port = pbxPort;
    KamailioRegistrar registrar(options);
    ASSERT_TRUE(registrar.Ok()) << registrar.Log();
    // Longer than the retries still to come when the line was stopped.
    std::this_thread::sleep_for(10s);
    EXPECT_EQ(countOf(registrar.Requests(), "REGISTER"), 0u) << ::testing::PrintToString(registrar.Requests());
    EXPECT_FALSE(gui.registered());
    gui.stopAll();
}

TEST_F(PbxSidePeerThreads, AFailedEngineStartIsAFailureAndStopsWhatStarted)
{
    // The channel's SIP port is taken on every address.
    const int port = FreeLocalPort(1);
    const int taken = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    factory.fillSettings(channelConfiguration(5060, port, "secret"));
    EXPECT_FALSE(factory.startEngines());
    EXPECT_FALSE(factory.sipEngineStarted());
    EXPECT_FALSE(factory.mediaEngineStarted());
    const std::vector<std::string> info = log.messages("Info");
    EXPECT_EQ(countOf(info, "RTP engine started OK"), 1u);
    EXPECT_EQ(countOf(info, "SIP engine started OK"), 0u);
    EXPECT_EQ(countOf(log.messages("Error"), "Failed to initialize SIP engine"), 1u);
    ::close(taken);

    // Free again: the next start works.
    EXPECT_TRUE(factory.startEngines()) << log.text();
}

} // namespace
