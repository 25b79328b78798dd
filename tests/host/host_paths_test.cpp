#include "host/HostPaths.h"

#include "support/TempGatewayEnv.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HostPaths, FoldersComeFromTheAccountAndTheGatewayWithOneSeparator)
{
    TempGatewayEnv env;
    for (const std::string suffix : {"", "/"}) {
        SCOPED_TRACE("override ending in [" + suffix + "]");
        env.setVariable("XDG_DATA_HOME", env.dataHome().string() + suffix);
        env.setVariable("VELMAR_COMMON_APPDATA", env.commonAppData().string() + suffix);
        EXPECT_EQ(host::channelDataPath(), env.channelDataFolder().string() + "/");
        EXPECT_EQ(host::configurationFilePath(), (env.configFolder() / "VelmarTolvane.ini").string());
    }
}

} // namespace
