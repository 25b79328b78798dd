// The master channel end to end on 127.0.0.1: kamailio as the PBX, baresip as its extension, two Skype
// stand-ins and two channel host programs, a master (channel 7) and a slave (channel 8), with the channel
// manager's listener and master notifier in this process feeding the master the list of free channels.
// A Skype caller of the master's user is transferred to the free slave, whose channel bridges the call to
// the extension; with no free slave the master bridges the call itself.

#include "channel/config/PassEncoder.h"
#include "channel/state/GateMonMsg.h"
#include "monitor/service/listeners/MasterGateNotifier.h"
#include "monitor/service/manager/TolvaneMgr.h"
#include "skype/ControlClient.h"
#include "skype/protocol/SkypeProtocol.h"
#include "support/AcceptingListener.h"
#include "support/BaresipPeer.h"
#include "support/ChildProcess.h"
#include "support/HeardAudio.h"
#include "support/KamailioRegistrar.h"
#include "support/LocalPorts.h"
#include "support/LocalTcp.h"
#include "support/LogReader.h"
#include "support/SkypeStandIn.h"
#include "support/TempFolder.h"
#include "support/ThreadSanitizerBuild.h"
#include "support/WaitUntil.h"
#include "support/WavFile.h"
#include "support/monitor/ManagerRig.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::waitUntil;

constexpr const char* kPassword = "secret";
constexpr const char* kExtension = "201";
constexpr double kCallerHz = 600;
constexpr double kPhoneHz = 1000;
constexpr auto kTalk = 4s;
constexpr auto kPatience = 60s;

// One channel of the gateway under an account of its own: its folders, its Skype stand-in signed in as
// its user, and its channel host program.
class GatewayChannel {
public:
    GatewayChannel(const std::filesystem::path& root, int account, std::string skypeUser)
        : m_account(account), m_skypeUser(std::move(skypeUser)), m_home(root / ("channel" + std::to_string(account))),
          m_skype({"/nosplash", "/secondary"}, environment())
    {
        std::filesystem::create_directories(m_home / "data" / "_VelmarTolvane");
        std::filesystem::create_directories(m_home / "config" / "velmar");
        vt_test::writeFileBytes((m_home / "config" / "velmar" / "registry.ini").string(),
                                "[SOFTWARE\\Skype\\Phone]\nSkypePath=" + skypeProgram() + "\n");
    }

    testsupport::ChildProcess::Environment environment() const
    {
        char name[16];
        std::snprintf(name, sizeof name, "velmargw%02d", m_account);
        return {{"XDG_DATA_HOME", (m_home / "data").string()},
                {"XDG_CONFIG_HOME", (m_home / "config").string()},
                {"VELMAR_USER_NAME", name}};
    }
    std::string skypeFolder() const { return (m_home / "config" / "Skype").string() + "/"; }
    const std::string& skypeUser() const { return m_skypeUser; }
    int account() const { return m_account; }
    std::string log() const { return testsupport::readLog(m_home / "data" / "_VelmarTolvane" / "VelmarTolvane.log"); }
    bool logHas(const std::string& line) const { return log().find(line) != std::string::npos; }
    // The master's slave list as it last logged it.
    std::string lastSlaveList() const
    {
        std::string joined;
        for (const std::string& name :
             testsupport::loggedSlaves(testsupport::logMessages(m_home / "data" / "_VelmarTolvane" / "VelmarTolvane.log")))
            joined += (joined.empty() ? "" : ",") + name;
        return joined;
    }

    // The stand-in runs with the channel's user signed in (and saved, so the channel expects it).
    bool startSkype(std::string& error)
    {
        if (!m_skype.start()) {
            error = "the Skype stand-in did not start";
            return false;
        }
        std::vector<std::string> results;
        return automation().request({skypeproto::kLogin, m_skypeUser}, results, error);
    }
    void startChannel()
    {
        m_channel = std::make_unique<testsupport::ChildProcess>(std::string(VT_BIN_DIR) + "/VelmarTolvane",
                                                                std::vector<std::string>{"run"}, environment());
    }
    int stopChannel()
    {
        if (!m_channel || !m_channel->running())
            return -1;
        m_channel->signal(SIGTERM);
        const auto status = m_channel->waitForExit(kPatience);
        m_channel.reset();
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }

    // The stand-in's automation, connected on first use.
    skype::ControlClient& automation()
    {
        if (!m_automationConnected) {
            std::string error;
            m_automationConnected = m_automation.connect(skypeFolder(), error);
        }
        return m_automation;
    }
    // A request that must succeed; its results.
    std::vector<std::string> request(const std::vector<std::string>& fields)
    {
        std::vector<std::string> results;
        std::string error;
        EXPECT_TRUE(automation().request(fields, results, error)) << fields.front() << ": " << error;
        return results;
    }
    // The id of the stand-in's call from `peer` that reached `status`, or an empty text.
    std::string callFrom(const std::string& peer, long status)
    {
        std::string found;
        waitUntil(
            [&] {
                const auto calls = request({skypeproto::kListCalls});
                for (std::size_t i = 0; i + 4 < calls.size(); i += 5) {
                    if (calls[i + 1] == peer && std::stol(calls[i + 3]) == status)
                        found = calls[i];
                }
                return !found.empty();
            },
            kPatience, 100ms);
        return found;
    }

private:
    int m_account;
    std::string m_skypeUser;
    std::filesystem::path m_home;
    SkypeStandIn m_skype;
    skype::ControlClient m_automation;
    bool m_automationConnected = false;
    std::unique_ptr<testsupport::ChildProcess> m_channel;
};

class MasterTransferEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_rig.env.createGatewayFolders();
        testsupport::KamailioRegistrar::Options pbx;
        pbx.user = "2007";
        pbx.password = kPassword;
        pbx.moreUsers = {{"2008", kPassword}, {kExtension, kPassword}};
        pbx.relayCalls = true;
        pbx.aliases = {{m_master.skypeUser(), kExtension}, {m_slave.skypeUser(), kExtension}};
        m_pbx = std::make_unique<testsupport::KamailioRegistrar>(pbx);
        ASSERT_TRUE(m_pbx->Ok()) << m_pbx->Log();
        testsupport::BaresipPeer::Options phone;
        phone.user = kExtension;
        phone.password = kPassword;
        phone.registrarPort = m_pbx->Port();
        phone.toneHz = kPhoneHz;
        phone.toneSeconds = 120;
        m_phone = std::make_unique<testsupport::BaresipPeer>(phone);
        ASSERT_TRUE(m_phone->Ok() && m_phone->WaitRegistered(30)) << m_phone->Log();

        std::string error;
        ASSERT_TRUE(m_master.startSkype(error)) << error;
        ASSERT_TRUE(m_slave.startSkype(error)) << error;
        writeConfiguration();

        // The accounts' files name each channel's user: only that user is listed as free.
        for (const GatewayChannel* channel : {&m_master, &m_slave}) {
            vt_test::FakeChannelScript configured;
            configured.skypeUser = channel->skypeUser();
            m_rig.processes.script(channel->account(), configured);
        }
        // The manager in its window form: its channel listener and master notifier are the ones under test.
        monitor::CTolvaneMgr& manager = m_rig.make(false);
        manager.attachSlaveList(&manager.masterNotifier());
        manager.attachWindow(nullptr, &m_rig.stateQueue);
        ASSERT_TRUE(manager.init(false));

        m_master.startChannel();
        m_slave.startChannel();
        for (GatewayChannel* channel : {&m_master, &m_slave}) {
            ASSERT_TRUE(waitUntil([&] { return channel->logHas("Expected Skype user logged in"); }, kPatience))
                << channel->log();
            ASSERT_TRUE(waitUntil([&] { return registered(channel->account()); }, kPatience)) << channel->log();
        }
    }

    void TearDown() override
    {
        EXPECT_EQ(m_slave.stopChannel(), 0) << m_slave.log();
        EXPECT_EQ(m_master.stopChannel(), 0) << m_master.log();
        if (m_rig.manager)
            m_rig.manager->shutdown();
        m_serviceListener.reset();
    }

    void writeConfiguration()
    {
        const CPassEncoder encoder(m_rig.env.configFolder().string());
        vt_test::GatewayConfigWriter config;
        const int rtpFirst = testsupport::FreeRtpPorts(81);
        // The service's end of the channels' lifeline: a channel reports only to a listener that took its
        // connection, and what it reports is not read here.
        const int servicePort = testsupport::FreeLocalPort();
        const int listening = testsupport::ListenLocalTcp(servicePort);
        ASSERT_GE(listening, 0);
        m_serviceListener = std::make_unique<vt_test::AcceptingListener>(listening);
        ASSERT_GT(rtpFirst, 0);
        config.general()
            .set("AccountPrefix", "VelmarGW")
            .set("PBXAddress", "127.0.0.1")
            .set("PBXPort", m_pbx->Port())
            .set("LocalNetwork", "127.0.0.1")
            .set("RTPFirstPort", rtpFirst)
            .set("RTPLastPort", rtpFirst + 80)
            .set("MonitorPort", testsupport::FreeLocalPort())
            .set("ServicePort", servicePort)
            .set("MasterPort", testsupport::FreeLocalPort())
            .set("MasterChannel", m_master.account())
            .set("RegistrationTime", 1)
            .set("TraceLog", "info warning error");
        int index = 0;
        for (const GatewayChannel* channel : {&m_master, &m_slave}) {
            std::string sealedId;
            std::string sealedPassword;
            char sipUser[16];
            std::snprintf(sipUser, sizeof sipUser, "20%02d", channel->account());
            ASSERT_TRUE(encoder.encode(sipUser, sealedId) && encoder.encode(kPassword, sealedPassword));
            config.channel(index++, channel->account())
                .set("AuthUser", sipUser)
                .set("AuthID", sealedId)
                .set("AuthPass", sealedPassword)
                .set("LocalPort", testsupport::FreeLocalPort());
        }
        m_rig.writeConfig(config);
    }

    bool registered(int account) const
    {
        for (const GATEMONMSG& message : m_rig.stateQueue.messages())
            if (message.channel == account && message.sipState == GMS_SIP_REGISTERED)
                return true;
        return false;
    }

    // A Skype user calls the master's user with a tone and records what comes back; the call is taken
    // where `answeredAt` says, by the extension; the caller hangs up there after a while. What each side
    // heard.
    struct Heard {
        testsupport::HeardAudio caller;
        testsupport::HeardAudio phone;
    };
    Heard callThrough(GatewayChannel& answeredAt, const std::string& caller)
    {
        const int closedBefore = closedCalls();
        const std::string recording = (m_rig.env.root() / (caller + "-heard.wav")).string();
        const auto placed = m_master.request({skypeproto::kCallIn, caller, "", "tone:" + std::to_string(static_cast<int>(kCallerHz)), recording});
        EXPECT_EQ(placed.size(), 1u);
        const std::string id = answeredAt.callFrom(caller, skypeproto::kCallInProgress);
        EXPECT_FALSE(id.empty()) << diagnostics();
        EXPECT_TRUE(m_phone->WaitEstablished(30)) << answeredAt.log();
        std::this_thread::sleep_for(kTalk);
        if (!id.empty())
            answeredAt.request({skypeproto::kPeerHangUp, id});
        EXPECT_TRUE(m_phone->WaitEvent("CALL_CLOSED", 30, closedBefore + 1));
        EXPECT_TRUE(m_phone->WaitHeardWritten(30));
        const testsupport::WavAudio callerHeard = testsupport::ReadWav(recording);
        const testsupport::WavAudio phoneHeard = m_phone->Received();
        return {testsupport::analyseHeard(callerHeard.samples, callerHeard.rate),
                testsupport::analyseHeard(phoneHeard.samples, phoneHeard.rate)};
    }
    // Both channels' logs and the calls of both stand-ins.
    std::string diagnostics()
    {
        std::string text;
        for (GatewayChannel* channel : {&m_master, &m_slave}) {
            text += "--- channel " + std::to_string(channel->account()) + " calls:";
            for (const std::string& field : channel->request({skypeproto::kListCalls}))
                text += " " + field;
            text += "\n" + channel->log();
        }
        return text;
    }
    int closedCalls()
    {
        int closed = 0;
        for (const auto& event : m_phone->Events())
            closed += event.type == "CALL_CLOSED" ? 1 : 0;
        return closed;
    }
    static void expectTone(const testsupport::HeardAudio& heard, double hz, const std::string& who)
    {
        EXPECT_NEAR(heard.frequencyHz, hz, hz * 0.02) << who << " heard " << testsupport::describe(heard);
        if (!testsupport::kThreadSanitizerBuild) {
            EXPECT_GT(heard.levelDbfs, -35.0) << who << " heard " << testsupport::describe(heard);
        }
    }

    vt_test::ManagerRig m_rig; // first: it makes the gateway's private environment
    std::unique_ptr<testsupport::KamailioRegistrar> m_pbx;
    std::unique_ptr<testsupport::BaresipPeer> m_phone;
    GatewayChannel m_master{m_rig.env.root(), 7, "master.user"};
    GatewayChannel m_slave{m_rig.env.root(), 8, "slave.user"};
    std::unique_ptr<vt_test::AcceptingListener> m_serviceListener;
};

TEST_F(MasterTransferEndToEnd, CallerOfTheMasterIsTransferredToTheFreeSlaveAndWithoutOneTheMasterBridgesIt)
{
    // The notifier has told the master about the slave.
    ASSERT_TRUE(waitUntil([&] { return m_master.lastSlaveList().find("slave.user") != std::string::npos; }, kPatience))
        << diagnostics();

    const Heard transferred = callThrough(m_slave, "alice");
    EXPECT_TRUE(m_master.logHas("Skype call transferred to slave.user, initial call closed")) << diagnostics();
    EXPECT_TRUE(m_slave.logHas("incoming from Skype account [alice]")) << diagnostics();
    expectTone(transferred.caller, kPhoneHz, "the caller");
    expectTone(transferred.phone, kCallerHz, "the extension");

    // Back on hook the slave is free again; then it becomes busy to the Skype network: the monitor
    // withdraws it and the master bridges alone.
    ASSERT_TRUE(waitUntil([&] { return m_master.lastSlaveList().find("slave.user") != std::string::npos; }, kPatience))
        << diagnostics();
    m_slave.request({skypeproto::kSetStatus, std::to_string(skypeproto::kUserDnd)});
    ASSERT_TRUE(waitUntil([&] { return m_master.lastSlaveList() == "master.user"; }, kPatience)) << diagnostics();
    const Heard bridged = callThrough(m_master, "bob");
    EXPECT_TRUE(m_master.logHas("Skype call transfer impossible, no slave channels known at this moment!"))
        << diagnostics();
    EXPECT_TRUE(m_master.logHas("incoming from Skype account [bob]")) << diagnostics();
    expectTone(bridged.caller, kPhoneHz, "the caller");
    expectTone(bridged.phone, kCallerHz, "the extension");
}

} // namespace
