// The PBX checker against kamailio, which closes a TCP connection that has carried nothing for a while.
#include "channel/config/ChannelRunSettings.h"
#include "channel/controller/PBXChecker.h"
#include "channel/controller/PhoneCtrl.h"
#include "support/KamailioRegistrar.h"
#include "support/LocalPorts.h"
#include "support/LogCapture.h"
#include "support/TempGatewayEnv.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(PbxCheckerPeerThreads, AnIdleConnectionKamailioClosesIsNoOutage)
{
    TempGatewayEnv env;
    testsupport::KamailioRegistrar::Options options;
    options.tcpIdleLifetime = 2;
    testsupport::KamailioRegistrar pbx(options);
    ASSERT_TRUE(pbx.Ok()) << pbx.Log();
    vt_test::LogCapture log;
    CChannelRunSettings run;
    CPhoneCtrl controller(run);
    CPBXChecker checker(run);
    checker.start(&controller, "127.0.0.1", pbx.Port());

    // Until kamailio has closed the probe's connection and the probe has made a new one, and then for
    // more than one report interval.
    std::set<int> seen;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const std::set<int> now = testsupport::ConnectionsTo(pbx.Port());
        seen.insert(now.begin(), now.end());
        return seen.size() >= 2;
    })) << "kamailio kept the connection";
    std::this_thread::sleep_for(1500ms);
    checker.shutdown();

    const std::string server = "PBX server [127.0.0.1:" + std::to_string(pbx.Port()) + "]";
    const std::vector<std::string> warnings = log.messages("Warning");
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), server + " is NOT reachable"), 0)
        << ::testing::PrintToString(warnings);
    const std::vector<std::string> info = log.messages("Info");
    EXPECT_EQ(std::count(info.begin(), info.end(), server + " is reachable"), 1);
}

} // namespace
