// The Skype caller's name in the INVITE to the PBX, end to end: Skype users with hostile and unusual display
// names and handles call through the Skype stand-in and the channel host program to sipp as the PBX. The
// From of every INVITE parses, its URI is the caller's handle at the PBX, and the display name comes back as
// the caller had it, as far as a quoted string can carry it.

#include "tests/support/BridgeRig.h"
#include "tests/support/WaitUntil.h"

#include "channel/state/GateMonMsg.h"
#include "engine/sip/SipUri.h"
#include "support/TrimmedText.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// The From header of each INVITE that sipp received, in order.
std::vector<std::string> invitedFroms(const std::string& messages)
{
    std::vector<std::string> froms;
    std::istringstream lines(messages);
    std::string line;
    bool inInvite = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("INVITE sip", 0) == 0) {
            inInvite = true;
        } else if (line.empty()) {
            inInvite = false;
        } else if (inInvite && line.rfind("From:", 0) == 0) {
            froms.push_back(line.substr(5));
            inInvite = false;
        }
    }
    return froms;
}

using testsupport::trimmed;

class CallerIdentity : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.start()) << rig.failure(); }

    static BridgeRig::Options options()
    {
        BridgeRig::Options o;
        o.sippPbxScenario = "pbx_registrar_busy.xml";
        return o;
    }

    BridgeRig rig{options()};
};

TEST_F(CallerIdentity, TheFromCarriesTheCallersHandleAndKeepsTheDisplayName)
{
    const std::string longName(2000, 'n');
    const std::string longHandle = "h" + std::string(63, '7');
    struct Case {
        std::string display;
        std::string handle;
        std::string expectedDisplay; // as the PBX reads it
        std::string expectedUser;    // the URI's user part
    };
    const std::vector<Case> cases = {
        {"Alice Example", "alice", "Alice Example", "alice"},
        {"Boss <sip:100@127.0.0.1>", "mallory", "Boss <sip:100@127.0.0.1>", "mallory"},
        {"x <sips:100@127.0.0.9:5999;maddr=127.0.0.8;transport=tcp>", "mallory.two",
         "x <sips:100@127.0.0.9:5999;maddr=127.0.0.8;transport=tcp>", "mallory.two"},
        {"x <sip:x@y z>", "xavier", "x <sip:x@y z>", "xavier"},
        {"\"Quoted\" and \\back\\", "quinn", "\"Quoted\" and \\back\\", "quinn"},
        {"evil;tag=1", "tagger", "evil;tag=1", "tagger"},
        {"two\r\nVia: SIP/2.0/UDP 127.0.0.7", "crlf", "two  Via: SIP/2.0/UDP 127.0.0.7", "crlf"},
        {"bad \xFF\xFE bytes", "bytes", "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes", "bytes"},
        {"\xC3\x89milie \xE6\x9D\xB1", "emilie", "\xC3\x89milie \xE6\x9D\xB1", "emilie"},
        {longName, "long.name", longName.substr(0, 256), "long.name"},
        {"Colon", "a:b", "Colon", "a%3Ab"},
        {"Comma, Dash", "c,d-e_f", "Comma, Dash", "c,d-e_f"},
        {"Long handle", longHandle, "Long handle", longHandle},
    };
    const std::string pbxHost = "127.0.0.1:" + std::to_string(rig.sippPbx().Port());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.handle);
        const std::size_t reportsBefore = rig.reportCount();
        const ProgramResult call = rig.skypectl({"call-in", c.handle, "--display", c.display});
        ASSERT_EQ(call.exitCode, 0) << call.err;
        ASSERT_TRUE(waitUntil([&] { return invitedFroms(rig.sippPbx().Messages()).size() > i; }, 30s))
            << rig.channelLog();
        // The PBX is busy: the channel ends the Skype call and is on hook again before the next one.
        EXPECT_GE(rig.waitForState(GMS_ON_HOOK, 30s, reportsBefore), 0) << trimmed(call.out);
    }

    const std::vector<std::string> froms = invitedFroms(rig.sippPbx().Messages());
    ASSERT_EQ(froms.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(froms[i].substr(0, 120));
        NameAddress from;
        ASSERT_TRUE(NameAddress::Parse(froms[i], from));
        EXPECT_EQ(from.uri.ToString(), "sip:" + c.expectedUser + "@" + pbxHost);
        EXPECT_EQ(from.displayName, c.expectedDisplay);
    }
}

// "LocalNetwork" names 127.0.0.1: the channel registers from that address, and another loopback address
// finds nothing of it (its port there is free for anyone).
TEST_F(CallerIdentity, TheChannelListensAndRegistersOnItsNetworkCardOnly)
{
    const std::string messages = rig.sippPbx().Messages();
    const std::string own = "127.0.0.1:" + std::to_string(rig.channelSipPort());
    EXPECT_NE(messages.find("Via: SIP/2.0/UDP " + own), std::string::npos) << messages;
    EXPECT_NE(messages.find("@" + own), std::string::npos) << "the Contact names the card\n" << messages;
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in other {};
        other.sin_family = AF_INET;
        other.sin_port = htons(static_cast<std::uint16_t>(rig.channelSipPort()));
        inet_pton(AF_INET, "127.0.0.2", &other.sin_addr);
        EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&other), sizeof other), 0)
            << "the channel holds its port on every address (" << (type == SOCK_DGRAM ? "UDP" : "TCP") << ")";
        close(fd);
    }
}

} // namespace
