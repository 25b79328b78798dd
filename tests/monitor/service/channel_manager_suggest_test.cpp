/*
 * Checks the channel bookkeeping of CTolvaneMgr on a manager started without service mode. It
 * covers the next local port and authentication ID suggested from the listed channels, adding and
 * removing channels, and validateChannel's checks with the message boxes they raise. Each test
 * makes a fresh ManagerRig, writes a configuration without channels and builds channels with
 * channelOf, which are listed only once addChannel accepts them. The last test starts the manager
 * in service mode, where validation refuses every channel without a box.
 */
#include "monitor/service/manager/TolvaneMgr.h"
#include "monitor/service/channels/TolvaneObj.h"
#include "platform/UniqueFd.h"
#include "support/monitor/ManagerRig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <vector>

using namespace monitor;
using vt_test::GatewayConfigWriter;
using vt_test::ManagerRig;

namespace {

struct Values {
    int account;
    std::string authUser;
    std::string authId;
    std::string authPass;
    int localPort;
};

// The channel gets a default-constructed ChannelProcessFactory and the five values; it stays
// unlisted until it is passed to addChannel.
std::shared_ptr<CTolvaneObj> channelOf(CTolvaneMgr& manager, const Values& values)
{
    auto channel = std::make_shared<CTolvaneObj>(manager, ChannelProcessFactory{});
    channel->account = values.account;
    channel->authUser = values.authUser;
    channel->authId = values.authId;
    channel->authPass = values.authPass;
    channel->localPort = values.localPort;
    return channel;
}

// A window's manager on a configuration without channels; its network card is the loopback address.
CTolvaneMgr& windowManager(ManagerRig& rig)
{
    GatewayConfigWriter config = ManagerRig::baseConfig();
    config.set("LocalNetwork", "127.0.0.1");
    rig.writeConfig(config);
    CTolvaneMgr& manager = rig.make();
    EXPECT_TRUE(manager.init(false));
    return manager;
}

struct SuggestCase {
    const char* name;
    std::vector<std::pair<int, std::string>> channels; // LocalPort, AuthID
    int localPort;
    int authId;
};

// The case by its name in test lists.
void PrintTo(const SuggestCase& c, std::ostream* out)
{
    *out << c.name;
}

class ChannelManagerSuggest : public ::testing::TestWithParam<SuggestCase> {};

TEST_P(ChannelManagerSuggest, GivesTheNextPortAndAuthId)
{
    const SuggestCase& c = GetParam();
    ManagerRig rig;
    CTolvaneMgr& manager = windowManager(rig);
    // Accounts count up from 1 and each gets its own user name, so no row is refused as a
    // duplicate and only the ports and IDs shape the suggestion.
    int account = 1;
    for (const auto& [port, authId] : c.channels) {
        ASSERT_TRUE(manager.addChannel(channelOf(manager, {account, "user" + std::to_string(account), authId, "p", port})));
        ++account;
    }
    manager.suggestNext();
    EXPECT_EQ(manager.nextLocalPort(), c.localPort);
    EXPECT_EQ(manager.nextAuthId(), c.authId);
}

// Worked rows: a highest port of 6058 (even) gives 6060 and 6061 (odd) gives 6062, the next even
// port above it; 1024 counts as no port, so the default 6060 stays; IDs 1500 and 20000 give the
// next number, while 101 and abc give 1000.
const SuggestCase kSuggestCases[] = {
    {"NoChannels", {}, 6060, 10000},
    {"PortsAndIdsOfTheEdgeCases", {{5060, "101"}, {5061, "abc"}}, 5062, 1000},
    {"EvenHighestPortGivesTheNextEven", {{6058, "1500"}}, 6060, 1501},
    {"OddHighestPortGivesTheNextEven", {{6061, "20000"}}, 6062, 20001},
    {"PortsNotAbove1024CountAsNone", {{1024, "0"}}, 6060, 10000},
    // Past the top of the range the lowest even port from 6060 that no channel has.
    {"TopOfTheRangeWrapsToAFreeLowPort", {{65534, "7"}, {6060, "8"}}, 6062, 1000},
    {"PortBeyondTheRangeWraps", {{65535, "7"}}, 6060, 1000},
    {"NextToTheTop", {{65532, "7"}}, 65534, 1000},
};

// Each instance is named after its row, so row names must stay distinct and be made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ChannelManagerSuggest, ::testing::ValuesIn(kSuggestCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ChannelManagerChannels, AddAndRemoveKeepTheListTheCountAndTheMaster)
{
    ManagerRig rig;
    CTolvaneMgr& manager = windowManager(rig);
    // An empty authUser is refused, and so is a user that differs from a listed one only in letter
    // case; neither refused channel is listed.
    EXPECT_FALSE(manager.addChannel(channelOf(manager, {3, "", "1", "p", 6060})));
    ASSERT_TRUE(manager.addChannel(channelOf(manager, {3, "Alice", "1", "p", 6060})));
    EXPECT_FALSE(manager.addChannel(channelOf(manager, {4, "ALICE", "2", "p", 6062})));
    ASSERT_TRUE(manager.addChannel(channelOf(manager, {4, "bob", "2", "p", 6062})));
    EXPECT_EQ(manager.sectionCount(), 2);
    EXPECT_FALSE(manager.findChannel(3)->notLoaded());
    EXPECT_EQ(manager.accounts().highestChannelNumber, 4);
    // Ports 6060 and 6062 are listed, so the next port is 6064; once channel 4 is removed only
    // 6060 is left and the next port falls back to 6062.
    EXPECT_EQ(manager.nextLocalPort(), 6064);

    vt_test::changeSettings(manager, [&](CTolvaneCmnParams& s) { s.masterChannel = 4; });
    ASSERT_TRUE(manager.removeChannel(manager.findChannel(4).get()));
    EXPECT_EQ(manager.settings().masterChannel, -1);
    EXPECT_FALSE(manager.findChannel(4));
    EXPECT_EQ(manager.nextLocalPort(), 6062);
    // Made on the manager but never added, so removeChannel finds nothing to remove and returns
    // false.
    CTolvaneObj stranger(manager, ChannelProcessFactory{});
    EXPECT_FALSE(manager.removeChannel(&stranger));
}

// A UDP port taken on the loopback address.
class TakenPort {
public:
    // Port 0 in the zeroed address lets bind pick a free port on the loopback address, which
    // getsockname reads back; if either call fails, m_port stays 0.
    TakenPort() : m_socket(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_socket.get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            getsockname(m_socket.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    int port() const { return m_port; }

private:
    // Kept open for the object's whole life, so the port stays in use while validateChannel checks
    // it.
    platform::UniqueFd m_socket;
    int m_port = 0;
};

struct ValidateCase {
    const char* name;
    Values edited;
    bool editsTheExisting; // the edited channel is the listed one (account 3)
    bool portTaken;        // LocalPort is replaced by a port in use
    IMessageBoxes::Answer answer;
    int result;
    std::vector<std::string> boxes;
};

// The case by its name in test lists.
void PrintTo(const ValidateCase& c, std::ostream* out)
{
    *out << c.name;
}

class ChannelManagerValidate : public ::testing::TestWithParam<ValidateCase> {};

constexpr const char* kPortInUse =
    "Specified SIP port is currently in use by another application!\r\nDo you want to choose another one?";

// validateChannel stops at the first failed check, so each row lists at most one box text, and
// every box shown must be a warning owned by the handle passed in.
TEST_P(ChannelManagerValidate, ShowsTheFirstFailedTest)
{
    const ValidateCase& c = GetParam();
    ManagerRig rig;
    CTolvaneMgr& manager = windowManager(rig);
    ASSERT_TRUE(manager.addChannel(channelOf(manager, {3, "alice", "101", "p", 40000})));
    TakenPort taken;
    Values values = c.edited;
    // The row's port is 0 here; the bound port takes its place.
    if (c.portTaken) {
        ASSERT_NE(taken.port(), 0);
        values.localPort = taken.port();
    }
    const auto edited = channelOf(manager, values);
    rig.boxes.answer = c.answer;
    int dialog = 0;
    // Passing the listed channel as the one being edited keeps it from matching itself as a
    // duplicate, as the TheEditedChannelItself row shows.
    EXPECT_EQ(manager.validateChannel(*edited, c.editsTheExisting ? manager.findChannel(3).get() : nullptr, &dialog),
              c.result);
    EXPECT_EQ(rig.boxes.texts(), c.boxes);
    for (const auto& box : rig.boxes.shown) {
        EXPECT_EQ(box.owner, &dialog);
        EXPECT_EQ(box.icon, IMessageBoxes::Icon::warning);
    }
}

// Results are 1 for accepted and 2 for refused. In the in-use rows the answer decides: yes, to
// choose another port, refuses, and no keeps the port and accepts. A repeated port, an ID equal up
// to letter case or a repeated account all give the same duplicate message.
const ValidateCase kValidateCases[] = {
    {"Valid", {5, "bob", "102", "p", 40002}, false, false, IMessageBoxes::Answer::ok, 1, {}},
    {"NoPortId", {5, "", "102", "p", 40002}, false, false, IMessageBoxes::Answer::ok, 2, {"Port ID must be defined!"}},
    {"NoAuthId", {5, "bob", "", "p", 40002}, false, false, IMessageBoxes::Answer::ok, 2,
     {"Authentication ID must be defined!"}},
    {"NoPassword", {5, "bob", "102", "", 40002}, false, false, IMessageBoxes::Answer::ok, 2,
     {"Authentication password must be defined!"}},
    {"PortBelowTheRange", {5, "bob", "102", "p", 1023}, false, false, IMessageBoxes::Answer::ok, 2,
     {"Invalid SIP port specified!"}},
    {"Port65535", {5, "bob", "102", "p", 65535}, false, false, IMessageBoxes::Answer::ok, 2,
     {"Invalid SIP port specified!"}},
    {"PortInUseChooseAnother", {5, "bob", "102", "p", 0}, false, true, IMessageBoxes::Answer::yes, 2, {kPortInUse}},
    {"PortInUseKeepIt", {5, "bob", "102", "p", 0}, false, true, IMessageBoxes::Answer::no, 1, {kPortInUse}},
    {"SamePortAsAnother", {5, "bob", "102", "p", 40000}, false, false, IMessageBoxes::Answer::ok, 2,
     {"A Skype\u2122 port having the same SIP port/ID has already been defined!"}},
    {"SameIdAsAnother", {5, "ALICE", "102", "p", 40002}, false, false, IMessageBoxes::Answer::ok, 2,
     {"A Skype\u2122 port having the same SIP port/ID has already been defined!"}},
    {"SameAccountAsAnother", {3, "bob", "102", "p", 40002}, false, false, IMessageBoxes::Answer::ok, 2,
     {"A Skype\u2122 port having the same SIP port/ID has already been defined!"}},
    {"TheEditedChannelItself", {3, "alice", "101", "p", 40000}, true, false, IMessageBoxes::Answer::ok, 1, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, ChannelManagerValidate, ::testing::ValuesIn(kValidateCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ChannelManagerValidateService, RefusesEveryChannelSilently)
{
    ManagerRig rig;
    rig.writeConfig(ManagerRig::baseConfig());
    CTolvaneMgr& manager = rig.make();
    ASSERT_TRUE(manager.init(true));
    // The dialog handle is null and the channel would pass in window mode, yet service mode still
    // refuses it with 2 and shows no box.
    const auto edited = channelOf(manager, {5, "bob", "102", "p", 40002});
    EXPECT_EQ(manager.validateChannel(*edited, nullptr, nullptr), 2);
    EXPECT_TRUE(rig.boxes.shown.empty());
}

} // namespace
