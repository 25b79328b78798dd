#pragma once

#include "common/FileLogger.h"
#include "monitor/service/manager/TolvaneMgr.h"
#include "support/GateMonListener.h"
#include "support/GatewayConfigWriter.h"
#include "support/LocalPorts.h"
#include "support/SecretText.h"
#include "support/TempGatewayEnv.h"
#include "support/monitor/FakeRunLoopClock.h"
#include "support/monitor/ManagerFakes.h"
#include "support/monitor/ManagerJournal.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace vt_test {

// A channel manager in a private gateway environment, with fakes for its own seams and real configuration
// files. Construct it while no other thread runs (it changes the process environment).
// A state message as a channel sends it.
inline GATEMONMSG stateMessage(int channel, std::int32_t sipState, std::uint32_t skypeState,
                               const std::string& skypeUser = {})
{
    GATEMONMSG record;
    record.channel = static_cast<std::int16_t>(channel);
    record.sipState = sipState;
    record.skypeState = skypeState;
    gateMonSetText(record.skypeUser, skypeUser);
    return record;
}

class ManagerRig {
public:
    // The fake clock starts at ten minutes since boot: past every after-boot delay of the defaults.
    static constexpr std::uint64_t kTenMinutes = 600000;
    // A PBX address the manager's checker probes without a name look-up. Tests in the accounts' namespace use
    // it: a look-up thread reads that namespace's /etc at any time (and asks the computer's name server), also
    // while the test ends and unmounts /etc, which then fails as busy.
    static constexpr const char* kPbxAddressWithoutLookup = "127.0.0.1";

    // The manager's Skype checker probes a local port that refuses, never the internet.
    ManagerRig()
    {
        env.createGatewayFolders();
        env.setVariable("VELMAR_SKYPE_CHECK_HOST", "127.0.0.1:" + std::to_string(skypeSite.port()));
    }
    // The manager's log file lies in the environment's folder: it is closed before the folder goes.
    ~ManagerRig()
    {
        manager.reset();
        logger()->close();
    }

    std::filesystem::path configFile() const { return env.configFolder() / "VelmarTolvane.ini"; }

    // A configuration with the gateway's signature and no time in log lines (the capture reads them). The
    // channel listener and the master notifier use ports of this test run, never the gateway's own.
    static GatewayConfigWriter baseConfig()
    {
        GatewayConfigWriter writer;
        writer.general()
            .set("TraceLog", "info warning error")
            .set("MonitorPort", testsupport::FreeLocalPort())
            .set("ServicePort", testsupport::FreeLocalPort())
            .set("MasterPort", testsupport::FreeLocalPort());
        return writer;
    }
    void writeConfig(const GatewayConfigWriter& writer) const { writer.write(configFile().string()); }

    // A valid channel section: AuthID "10" and the account number, a password.
    static void writeChannel(GatewayConfigWriter& writer, int index, int account, const std::string& authUser,
                             int localPort)
    {
        writer.channel(index, account)
            .set("AuthUser", authUser)
            .set("AuthID", utf16Base64Form("10" + std::to_string(account)))
            .set("AuthPass", utf16Base64Form("secret"))
            .set("LocalPort", localPort);
    }

    // `config` followed by channel 3 ("user3", whose logon finds the Skype user "alice") and channel 5
    // ("user5", none), written as the configuration file.
    void writeTwoChannels(GatewayConfigWriter config)
    {
        writeChannel(config, 0, 3, "user3", 6006);
        writeChannel(config, 1, 5, "user5", 6010);
        writeConfig(config);
        FakeChannelScript alice;
        alice.skypeUser = "alice";
        processes.script(3, alice);
        processes.script(5, FakeChannelScript{});
    }

    // The registry names a Skype client that can be run.
    void installSkype(const std::string& program = "/bin/true") const
    {
        std::filesystem::create_directories(env.configHome() / "velmar");
        std::ofstream(env.configHome() / "velmar" / "registry.ini")
            << "[SOFTWARE\\Skype\\Phone]\nSkypePath=" << program << "\n";
    }

    // `Manager`: the manager itself, or a test's subclass that records its hooks.
    template <typename Manager = monitor::CTolvaneMgr>
    Manager& make(bool withBoxes = true, monitor::IRunLoopClock* realClock = nullptr)
    {
        auto made = std::make_unique<Manager>(monitor::ManagerServices{
            service, realClock ? *realClock : clock, opener, withBoxes ? &boxes : nullptr, processes.factory()});
        Manager& result = *made;
        manager = std::move(made);
        manager->attachSlaveList(&slaveList);
        return result;
    }

    TempGatewayEnv env;
    RefusingPort skypeSite;
    ManagerJournal journal;
    FakeChannelProcesses processes{journal};
    FakeGatewayService service;
    FakeMessageBoxes boxes;
    FakeDesktopOpener opener;
    FakeRunLoopClock clock{journal, kTenMinutes};
    RecordingSlaveList slaveList;
    RecordingStateQueue stateQueue;
    std::unique_ptr<monitor::CTolvaneMgr> manager;
};

// Changes the manager's settings as the window does: a whole value, taken in one call.
template <class Edit>
void changeSettings(monitor::CTolvaneMgr& manager, Edit edit)
{
    CTolvaneCmnParams changed;
    changed.copyFrom(manager.settings());
    edit(changed);
    manager.changeSettings(changed);
}

} // namespace vt_test
