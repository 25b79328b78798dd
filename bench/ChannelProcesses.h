#pragma once

// Channel processes as the gateway runs them: the real channel program ("VelmarTolvane run"), each
// with the Skype stand-in signed in as its Skype user, registered on a PBX on 127.0.0.1 and connected
// to its service and monitor listeners. Each channel has its own account, folders and configuration
// inside one private gateway environment. Changes the process environment while channels are added:
// use it while no other thread runs, and make other temporary folders before it or after it is gone.

#include "tests/support/ChildProcess.h"
#include "tests/support/GateMonListener.h"
#include "tests/support/SkypeStandIn.h"
#include "tests/support/TempGatewayEnv.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace bench {

class ChannelProcesses {
public:
    ChannelProcesses(int pbxPort, std::string password);
    // Ends the channels as their service would (SIGTERM), then their Skype clients.
    ~ChannelProcesses();
    ChannelProcesses(const ChannelProcesses&) = delete;
    ChannelProcesses& operator=(const ChannelProcesses&) = delete;

    // Starts channel `number` (1..99) of the prefix "VelmarGW" with the SIP account `sipUser` and its
    // Skype stand-in signed in as "chan.user<number>". False with Failure() set.
    bool Add(int number, const std::string& sipUser);
    // Waits until every channel is registered on the PBX and has accepted its Skype user.
    bool WaitReady(std::chrono::seconds deadline);

    std::vector<pid_t> ChannelPids() const;
    const std::string& Failure() const { return failure_; }

private:
    struct Channel {
        int number = 0;
        std::filesystem::path folder;
        std::unique_ptr<SkypeStandIn> skype;
        std::unique_ptr<vt_test::GateMonListener> service;
        std::unique_ptr<vt_test::GateMonListener> monitor;
        std::unique_ptr<testsupport::ChildProcess> process;
        bool connected = false;
        bool registered = false;
        bool loggedIn = false;
    };

    bool Fail(const std::string& why);
    bool Ready(Channel& channel, std::chrono::steady_clock::time_point until);
    std::string LogOf(const Channel& channel) const;

    TempGatewayEnv env_; // first made, last gone: every channel's folders are inside it
    int pbxPort_;
    std::string password_;
    std::string failure_;
    std::vector<Channel> channels_;
};

} // namespace bench
