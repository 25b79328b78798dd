// Every socket of a channel in a call is on the LocalNetwork address (127.0.0.1 here): SIP, RTP and RTCP,
// and the audio and state connections, none on every card of the computer.

#include "tests/support/BridgeRig.h"
#include "tests/support/WaitUntil.h"

#include "skype/protocol/SkypeProtocol.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace testsupport;

// The socket inodes a process holds.
std::set<std::string> socketInodes(pid_t pid)
{
    std::set<std::string> inodes;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind("socket:[", 0) == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

struct InetSocket {
    std::string table; // "udp" or "tcp"
    std::string local; // hex address:port as the kernel lists it
};

// The IPv4 and IPv6 sockets among `inodes`, from the kernel's tables.
std::vector<InetSocket> inetSockets(pid_t pid, const std::set<std::string>& inodes)
{
    std::vector<InetSocket> sockets;
    for (const char* table : {"udp", "tcp", "udp6", "tcp6"}) {
        std::ifstream lines("/proc/" + std::to_string(pid) + "/net/" + table);
        std::string line;
        std::getline(lines, line); // the heading
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (inodes.count(inode))
                sockets.push_back({table, local});
        }
    }
    return sockets;
}

TEST(ChannelSockets, InACallEverySocketIsOnTheLocalNetworkAddress)
{
    BridgeRig rig{BridgeRig::Options()};
    ASSERT_TRUE(rig.start()) << rig.failure();
    const ProgramResult callIn = rig.skypectl({"call-in", "alice", "--play", "tone:600"});
    ASSERT_EQ(callIn.exitCode, 0) << callIn.err;
    const std::string id = std::to_string(std::stoll(callIn.out));
    ASSERT_TRUE(rig.phone().WaitEstablished(30)) << rig.channelLog();
    ASSERT_EQ(rig.skypectl({"wait", id, std::to_string(skypeproto::kCallInProgress)}).exitCode, 0);

    const auto sockets = inetSockets(rig.channelPid(), socketInodes(rig.channelPid()));
    int udp = 0;
    for (const InetSocket& socket : sockets) {
        SCOPED_TRACE(socket.table + " " + socket.local);
        udp += socket.table == "udp";
        // 127.0.0.1 as the kernel writes it: "0100007F:PORT".
        EXPECT_EQ(socket.local.substr(0, 9), "0100007F:");
    }
    // SIP, RTP and RTCP at least.
    EXPECT_GE(udp, 3);
    rig.skypectl({"hangup", id});
    EXPECT_EQ(rig.stopChannel(), 0);
}

} // namespace
