/*
 * Checks the host's naming and path helpers. The channel's event name is the account name with
 * only A to Z lowered. The data folder and configuration file follow the XDG_DATA_HOME and
 * VELMAR_COMMON_APPDATA overrides.
 */
#include "host/HostPaths.h"

#include "support/TempGatewayEnv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(HostPaths, ChannelEventIsTheAccountNameWithAToZLowered)
{
    struct Case {
        std::string account;
        std::string event;
    };
    // Only ASCII letters change: "ÄÖÜ-Kanal" keeps its umlauts and lowers just the K, and an empty
    // name stays empty.
    const std::vector<Case> cases = {
        {"VelmarTest07", "velmartest07"},
        {"velmar01", "velmar01"},
        {"ABCXYZ_-.09", "abcxyz_-.09"},
        {"ÄÖÜ-Kanal", "ÄÖÜ-kanal"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        EXPECT_EQ(host::channelEventName(c.account), c.event);
    }
}

TEST(HostPaths, FoldersComeFromTheAccountAndTheGatewayWithOneSeparator)
{
    TempGatewayEnv env;
    // Each override is set with and without a trailing slash. The data path must still end in
    // exactly one "/".
    for (const std::string suffix : {"", "/"}) {
        SCOPED_TRACE("override ending in [" + suffix + "]");
        env.setVariable("XDG_DATA_HOME", env.dataHome().string() + suffix);
        env.setVariable("VELMAR_COMMON_APPDATA", env.commonAppData().string() + suffix);
        EXPECT_EQ(host::channelDataPath(), env.channelDataFolder().string() + "/");
        EXPECT_EQ(host::configurationFilePath(), (env.configFolder() / "VelmarTolvane.ini").string());
    }
}

} // namespace
