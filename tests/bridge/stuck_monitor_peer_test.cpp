// A monitor that accepts the channel's state connection and never reads it, with small socket buffers:
// the channel still answers a call as fast as with a monitor that reads. Everything runs in a private
// network namespace, where the TCP buffer sizes can be made small without touching the machine's.

#include "tests/support/BridgeRig.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/WaitUntil.h"

#include "channel/state/GateMonMsg.h"
#include "tests/bridge/BridgeTestValues.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace testsupport;
using namespace std::chrono;
using namespace std::chrono_literals;
using Monitor = BridgeRig::Options::Monitor;

using bridgetest::kPatience;
constexpr int kCallsPerMonitor = 3;
// The exit code of a child that could not make its private network.
constexpr int kNoNamespace = 77;
// The stuck connection has taken all it can when its unread bytes stop growing for longer than the
// channel's heartbeat period (1 s): a record waits in the channel. The channel gives such a reader up 1 s
// later at the earliest, so the call that follows meets the full buffer.
constexpr auto kFullAfterStill = 1200ms;
constexpr auto kFillDeadline = 180s;
// A full buffer used to hold the SIP thread up to 1 s for each state record, and answering a call
// reports at least two: a stalled answer is a second or more late. Half a second is well clear of that,
// and of what a loaded machine adds to one call of the three.
constexpr auto kAllowedDelay = 500ms;

std::string privateNetworkProblem()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return std::string("cannot make a private network namespace: ") + std::strerror(errno);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &loopback) == 0 &&
                    (loopback.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &loopback) == 0);
    if (fd >= 0)
        ::close(fd);
    if (!up)
        return std::string("cannot bring up the namespace's loopback: ") + std::strerror(errno);
    for (const char* name : {"/proc/sys/net/ipv4/tcp_wmem", "/proc/sys/net/ipv4/tcp_rmem"}) {
        std::ofstream sizes(name);
        sizes << "4096 4096 4096\n";
        sizes.flush();
        if (!sizes)
            return std::string("cannot write ") + name;
    }
    return {};
}

// Waits until the monitor's connection holds all the channel could send it; false on the deadline. A
// connection the channel gave up is followed by its next one, which is accepted and left unread in turn.
bool waitUntilStuck(BridgeRig& rig, const ForkedChild::Output& out)
{
    const auto end = steady_clock::now() + kFillDeadline;
    int last = -1;
    auto since = steady_clock::now();
    auto lastNote = since;
    while (steady_clock::now() < end) {
        if (rig.monitor().pending() && rig.monitor().accept(0ms))
            last = -1;
        const int unread = rig.monitor().unread();
        const auto now = steady_clock::now();
        if (unread != last) {
            last = unread;
            since = now;
        } else if (unread > 0 && now - since >= kFullAfterStill) {
            out.line("note the monitor's connection is full with " + std::to_string(unread) + " bytes unread");
            return true;
        }
        if (now - lastNote >= 10s) { // the parent takes a minute of silence for a hang
            out.line("note filling: " + std::to_string(unread) + " bytes unread");
            lastNote = now;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The phone dials a Skype user who answers at once; the milliseconds until its call is established.
long long timedCall(BridgeRig& rig, int round, std::string& failure)
{
    BaresipPeer& phone = rig.phone();
    const std::string callee = "bob" + std::to_string(round);
    int established = 0;
    int closed = 0;
    for (const auto& event : phone.Events()) {
        established += event.type == "CALL_ESTABLISHED";
        closed += event.type == "CALL_CLOSED";
    }
    const std::size_t fromReport = rig.reportCount();
    if (rig.skypectl({"peer", callee, "--answer", "after=0", "--play", "tone:600"}).exitCode != 0) {
        failure = "skypectl peer failed";
        return -1;
    }
    const auto start = steady_clock::now();
    if (!phone.Dial("sip:" + callee + "@127.0.0.1:" + std::to_string(rig.pbx().Port()))) {
        failure = "the phone did not dial";
        return -1;
    }
    if (!phone.WaitEvent("CALL_ESTABLISHED", kPatience, established + 1)) {
        failure = "the call was not answered:\n" + rig.channelLog();
        return -1;
    }
    const long long ms = duration_cast<milliseconds>(steady_clock::now() - start).count();
    if (!phone.Hangup() || !phone.WaitEvent("CALL_CLOSED", kPatience, closed + 1) ||
        rig.waitForState(GMS_ON_HOOK, seconds(kPatience), fromReport) < 0) {
        failure = "the call did not end:\n" + rig.channelLog();
        return -1;
    }
    return ms;
}

// The child in its private network: for each kind of monitor, a rig and its timed calls, as lines
// "<monitor> <ms>"; "fail <why>" ends it.
int measureInPrivateNetwork(const ForkedChild::Output& out)
{
    if (const std::string problem = privateNetworkProblem(); !problem.empty()) {
        out.line("skip " + problem);
        return kNoNamespace;
    }
    for (const Monitor monitor : {Monitor::Reads, Monitor::NeverReads}) {
        const std::string name = monitor == Monitor::Reads ? "reads" : "stuck";
        BridgeRig::Options options;
        options.monitor = monitor;
        BridgeRig rig(options);
        if (!rig.start()) {
            out.line("fail " + name + ": " + rig.failure());
            return 1;
        }
        for (int round = 0; round < kCallsPerMonitor; ++round) {
            if (monitor == Monitor::NeverReads && !waitUntilStuck(rig, out)) {
                out.line("fail the monitor's connection never filled: " + std::to_string(rig.monitor().unread()) +
                         " bytes unread");
                return 1;
            }
            std::string failure;
            const long long ms = timedCall(rig, round, failure);
            if (ms < 0) {
                out.line("fail " + name + ": " + failure);
                return 1;
            }
            out.line(name + " " + std::to_string(ms));
        }
        if (rig.stopChannel() != 0) {
            out.line("fail " + name + ": the channel did not stop cleanly");
            return 1;
        }
    }
    return 0;
}

TEST(StuckMonitor, ACallIsAnsweredAsFastAsWithAMonitorThatReads)
{
    ForkedChild child(measureInPrivateNetwork);
    std::vector<long long> reads;
    std::vector<long long> stuck;
    std::string transcript;
    std::string skip;
    for (std::string line = child.readLine(); !line.empty(); line = child.readLine()) {
        transcript += line + "\n";
        std::istringstream fields(line);
        std::string kind;
        long long ms = 0;
        fields >> kind;
        if (kind == "skip")
            skip = line.substr(5);
        else if (kind == "reads" && fields >> ms)
            reads.push_back(ms);
        else if (kind == "stuck" && fields >> ms)
            stuck.push_back(ms);
    }
    const int status = child.wait();
    if (status == kNoNamespace)
        GTEST_SKIP() << skip;
    ASSERT_EQ(status, 0) << transcript;
    ASSERT_EQ(reads.size(), static_cast<std::size_t>(kCallsPerMonitor)) << transcript;
    ASSERT_EQ(stuck.size(), static_cast<std::size_t>(kCallsPerMonitor)) << transcript;
    // The fastest of each: a stall delays every call once the buffer is full, the load only some.
    const long long fastestReads = *std::min_element(reads.begin(), reads.end());
    const long long fastestStuck = *std::min_element(stuck.begin(), stuck.end());
    EXPECT_LT(fastestStuck, fastestReads + duration_cast<milliseconds>(kAllowedDelay).count()) << transcript;
}

} // namespace
