#pragma once

#include "BaresipPeer.h"
#include "ChildProcess.h"
#include "GateMonListener.h"
#include "KamailioRegistrar.h"
#include "ProgramRunner.h"
#include "SippPeer.h"
#include "SkypeStandIn.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

// One channel of the gateway on 127.0.0.1 with everything it meets: kamailio as the PBX, baresip as the
// PBX extension that the channel's Skype name rings, the Skype stand-in signed in as the channel's Skype
// user, and the channel host program itself, reporting to a service and a monitor listener. The PBX
// sends calls for its extension's number to the phone, and calls for any name it does not know to the
// channel with the To header unchanged, so the phone reaches a Skype name by dialling it. Everything
// runs in a private gateway environment (it changes the process environment: make it before other
// threads run) and stops when the rig is destroyed.
class BridgeRig {
public:
    struct Options {
        std::string skypeUser = "chan.user07"; // the channel's Skype account
        std::string sipUser = "2007";          // the channel's SIP account on the PBX
        std::string extension = "201";         // the phone's number, which the channel's Skype name rings
        std::string password = "secret";       // of both SIP accounts
        // The phone plays this tone with `extensionDigit` in band, `digitAfterSeconds` into each call.
        double extensionToneHz = 1000;
        char extensionDigit = '5';
        double digitAfterSeconds = 2.5;
        double toneSeconds = 30;
        // Whether a call's judge counts 20 ms gaps in what each side heard. Tests of the call's path rather
        // than of its audio (a channel come back after a network failure) leave them out: on a machine
        // busier than it has cores a late audio frame is played as a gap, which says nothing of the path.
        bool judgeDropouts = true;
        // When set, the PBX is sipp playing this scenario of tests/scenarios (which must answer the
        // channel's REGISTER), and there is no kamailio and no phone.
        std::string sippPbxScenario;
        // The sipp PBX sends the audio of its calls back to the channel.
        bool sippPbxEchoesAudio = false;
        // Values of the scenario's "{{name}}" keywords.
        std::vector<std::pair<std::string, std::string>> sippPbxSubstitutions;
        // What the channel's monitor does with its state connection (its listener takes each one at once):
        // leaves it aside unread, reads every record, or takes it with the smallest receive buffer and
        // never reads (a monitor that hangs).
        enum class Monitor { Unaccepted, Reads, NeverReads };
        Monitor monitor = Monitor::Unaccepted;
        // The PBX as the channel's settings give it (an address or a name that leads to the PBX's), the
        // channel's own address, and more general settings.
        std::string pbxHost = "127.0.0.1";
        std::string localNetwork = "127.0.0.1";
        std::vector<std::pair<std::string, std::string>> moreGeneral;
        // What the channel's log keeps ("time" stamps each line).
        std::string traceLog = "info warning error";
        // Off: start() and killAndRestartChannel() wait for the channel's Skype user only, for a test
        // whose PBX cannot be reached yet; waitForRegistration() waits for the rest.
        bool awaitRegistration = true;
    };

    // A state record of the channel as the service received it.
    struct Report {
        std::chrono::steady_clock::time_point at;
        std::int32_t sipState;
        std::uint32_t code; // channel state code, without the user-status flags
        std::string peer;
    };

    explicit BridgeRig(Options options);
    ~BridgeRig();
    BridgeRig(const BridgeRig&) = delete;
    BridgeRig& operator=(const BridgeRig&) = delete;

    // Starts the PBX, the phone, the Skype client and the channel, and waits until the phone and the
    // channel are registered and the channel has accepted its Skype user. False with failure() set.
    bool start();
    const std::string& failure() const { return failure_; }

    // Waits until a report after the first `from` says the channel is registered. False with failure() set.
    bool waitForRegistration(std::chrono::seconds deadline, std::size_t from = 0);

    // Ends the channel (as the service would, with SIGTERM) and waits for it; its exit status, -1 when it
    // had to be killed. The rest stops in the destructor.
    int stopChannel();
    // Ends the channel at once (SIGKILL, as a crash would: nothing of it says goodbye), starts it again and
    // waits as start() does. False with failure() set.
    bool killAndRestartChannel();

    const Options& options() const { return options_; }
    KamailioRegistrar& pbx() { return *pbx_; }
    BaresipPeer& phone() { return *phone_; }
    // The sipp PBX of Options::sippPbxScenario.
    SippPeer& sippPbx() { return *sippPbx_; }
    // The monitor's end of the channel's state connection.
    vt_test::GateMonListener& monitor() { return monitor_; }
    int channelSipPort() const { return sipPort_; }
    // The channel program's process, -1 when it is not running.
    pid_t channelPid() const { return channel_ ? channel_->pid() : -1; }
    // Where recordings may go (removed with the rig).
    std::string file(const std::string& name) const;
    std::string channelLog() const;
    std::filesystem::path channelLogFile() const;

    // The channel's Skype client (stopped and started again by tests that put something else in its place),
    // and the automation socket it serves.
    SkypeStandIn& skypeClient() { return skype_; }
    std::string skypeSocket() const;

    // skypectl for the channel's account.
    ProgramResult skypectl(const std::vector<std::string>& args) const;
    // The stand-in's calls: id, peer, kind, status and the digits the peer received.
    struct SkypeCall {
        long long id = 0;
        std::string peer;
        int kind = 0;
        int status = 0;
        std::string digits;
    };
    std::vector<SkypeCall> skypeCalls() const;

    std::vector<Report> reports();
    // Waits until a report at or after index `from` carries the state `code`; its index, or -1.
    int waitForState(std::uint32_t code, std::chrono::seconds deadline, std::size_t from = 0);
    std::size_t reportCount();

private:
    bool startPbxAndPhone();
    // Starts the channel and waits until it is registered (in a report after the first `from`, unless
    // Options::awaitRegistration is off) and has accepted its Skype user.
    bool launchChannel(std::size_t from);
    void readReports();
    void readMonitor();
    bool fail(const std::string& why);

    Options options_;
    std::string failure_;
    TempGatewayEnv account_; // channel 7 of the prefix "VelmarGW"
    std::unique_ptr<KamailioRegistrar> pbx_;
    std::unique_ptr<BaresipPeer> phone_;
    std::unique_ptr<SippPeer> sippPbx_;
    int sippPbxTcp_ = -1; // accepts the PBX checker's probes for the sipp PBX
    SkypeStandIn skype_;
    vt_test::GateMonListener service_;
    vt_test::GateMonListener monitor_;
    std::unique_ptr<ChildProcess> channel_;
    int sipPort_ = 0;

    std::mutex mutex_;
    std::vector<Report> reports_;
    std::atomic<bool> stopReading_{false};
    std::thread reader_;
    std::thread monitorReader_; // for Options::Monitor::Reads
};

// A phone's sound at 8 kHz: a tone at -10 dBFS, `digit` in band (0.2 s, no tone under it) after
// `digitAfterSeconds`, then the tone again, without a gap (a gap would count as a dropout).
std::vector<std::int16_t> phoneSound(double toneHz, char digit, double digitAfterSeconds, double seconds);

// "ON_HOOK", "TALKING" and so on, for a channel state code.
std::string channelStateName(std::uint32_t code);

} // namespace testsupport
