// The driver of scripts/demo: the whole gateway on 127.0.0.1 as an administrator runs it, with three
// channels (see WholeGatewayRun.h), printed step by step. Runs as root in a private mount namespace of its
// own (an overlay over /etc, a tmpfs over /home): nothing it makes outlives it. Exit status 0 when every
// step succeeded.
#include "gateway/WholeGatewayFixture.h"

#include <cstdio>

namespace {

class Demo : public vt_gateway::WholeGatewayFixture {};

TEST_F(Demo, WholeGateway)
{
    const std::string folder = VT_BUILD_DIR "/gateway-demo";
    std::filesystem::create_directories(folder);
    vt_gateway::WholeGatewayRun::Options options;
    options.channels = 3;
    options.talkSeconds = 6;
    options.buildFolder = VT_BUILD_DIR;
    options.pluginFolder = VT_BUILD_DIR "/tests/qtplugins";
    options.picture = folder + "/monitor-window.png";
    std::printf("Velmar Tolvane demo: the whole gateway on 127.0.0.1, three channels (01 the master)\n");
    runGateway(options);
    std::printf("the monitor window's picture: %s\n", options.picture.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::GTEST_FLAG(brief) = true;
    const int status = RUN_ALL_TESTS();
    std::printf("demo %s\n", status == 0 ? "passed: every step succeeded" : "FAILED");
    return status;
}
