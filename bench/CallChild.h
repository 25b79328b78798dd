#pragma once

// The process under test of a call run, forked by RunCalls: it sets up its calls, reports their
// ends on the control socket and then answers the run's commands until it is told to quit.

#include "CallLoad.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace bench {

// What the process under test offers for one call.
struct CallEnds {
    int rtpPort = 0;
    int capturePort = 0; // the Skype client sends its audio here
    int playerPort = 0;  // and reads the PBX's audio from here
    unsigned char key[30] = {}; // the SRTP key of the packets it sends
};

struct ChildSetup {
    MediaConfig config;
    int controlFd = -1;
    std::vector<int> pbxPorts;                            // where each call sends its RTP
    std::vector<std::array<unsigned char, 30>> pbxKeys;   // the SRTP key of the packets it receives
};

// Control commands, one byte each: the parent has connected every client, the window opens, the
// window closes, quit.
constexpr char kConnected = 'c';
constexpr char kReady = 'r';
constexpr char kWindowOpen = 'a';
constexpr char kWindowClose = 'b';
constexpr char kQuit = 'q';

// The CPU time the process used while the window was open, and its heap allocations then (when
// the program counts them, see AllocationCount).
struct WindowReport {
    double cpuSeconds = 0.0;
    std::int64_t allocations = -1;
    std::int64_t contextSwitches = 0; // voluntary and involuntary, every thread
    std::int64_t residentKb = 0;      // at the window's close
};

bool WriteAll(int fd, const void* data, std::size_t size);
// False when the peer closed or nothing came within `timeoutMs`.
bool ReadAll(int fd, void* data, std::size_t size, int timeoutMs);

// Sends the ends, then serves the commands; `waitConnected` runs when the parent says its clients
// are connected and returns once the process has taken them all. Never returns.
[[noreturn]] void ServeRun(int controlFd, const std::vector<CallEnds>& ends, const std::function<bool()>& waitConnected);

[[noreturn]] void RunGatewayChild(const ChildSetup& setup);
[[noreturn]] void RunRelayChild(const ChildSetup& setup);

} // namespace bench
