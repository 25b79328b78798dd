// The whole gateway on 127.0.0.1 with every program real: the master and one channel under the service,
// run as an administrator does it (see WholeGatewayRun.h), with short calls.
#include "gateway/WholeGatewayFixture.h"

namespace {

using WholeGateway = vt_gateway::WholeGatewayFixture;

TEST_F(WholeGateway, MasterAndOneChannelStartCallRestartShowAndStop)
{
    vt_gateway::WholeGatewayRun::Options options;
    options.channels = 2;
    options.talkSeconds = 2;
    options.countToneWindows = true;
    options.buildFolder = VT_BUILD_DIR;
    options.pluginFolder = VT_BUILD_DIR "/tests/qtplugins";
    options.picture = scratch() + "/monitor-window.png";
    runGateway(options);
}

} // namespace
