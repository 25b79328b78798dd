/*
 * Checks that TempGatewayEnv, while alive, points the gateway's folder, temp, IPC-prefix and
 * user-name variables at its own temporary root. When destroyed it restores each variable, removes
 * the root and removes the shared-memory segments made under its IPC prefix. Variables changed
 * through setVariable or unsetVariable, even more than once, still return to their values from
 * before the environment.
 */
#include "platform/NamedEvent.h"

#include "support/TempGatewayEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

std::optional<std::string> variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

TEST(TempGatewayEnv, PointsTheGatewayIntoItsFolderAndRestoresEverything)
{
    const char* names[] = {"VELMAR_COMMON_APPDATA", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "VELMAR_ETC",
                           "TMPDIR", "VELMAR_IPC_PREFIX", "VELMAR_USER_NAME", "HOME"};
    // One variable is set and one unset beforehand, so restoring covers both an existing value and
    // an absent one.
    setenv("VELMAR_USER_NAME", "before", 1);
    unsetenv("VELMAR_ETC");
    std::vector<std::optional<std::string>> before;
    for (const char* name : names) {
        before.push_back(variable(name));
    }

    std::filesystem::path root;
    std::string segment; // made under the inner environment's prefix
    {
        TempGatewayEnv env;
        root = env.root();
        EXPECT_EQ(variable("VELMAR_COMMON_APPDATA"), env.commonAppData().string());
        EXPECT_EQ(variable("XDG_DATA_HOME"), env.dataHome().string());
        EXPECT_EQ(variable("XDG_CONFIG_HOME"), env.configHome().string());
        EXPECT_EQ(variable("VELMAR_ETC"), env.etc().string());
        EXPECT_EQ(variable("TMPDIR"), env.temp().string());
        EXPECT_EQ(variable("VELMAR_IPC_PREFIX"), env.ipcPrefix());
        EXPECT_EQ(variable("VELMAR_USER_NAME"), "velmartest");
        EXPECT_TRUE(std::filesystem::is_directory(env.commonAppData()));
        // At first only the base folders exist. createGatewayFolders adds the channel data and
        // config folders.
        EXPECT_FALSE(std::filesystem::exists(env.channelDataFolder()));
        env.createGatewayFolders();
        EXPECT_TRUE(std::filesystem::is_directory(env.channelDataFolder()));
        EXPECT_TRUE(std::filesystem::is_directory(env.configFolder()));

        env.setVariable("HOME", "/nowhere");
        env.unsetVariable("VELMAR_USER_NAME");
        // The variable is changed twice in a row but must still come back to its value before the
        // first change.
        env.setVariable("VELMAR_USER_NAME", "changed twice");

        // A second environment gets its own IPC prefix. The event is created while it is the inner
        // one, so its segment is listed under other and not under env.
        TempGatewayEnv other;
        EXPECT_NE(other.ipcPrefix(), env.ipcPrefix());
        ASSERT_TRUE(platform::NamedEvent::createOrOpen("VelmarGWEVENT").event);
        EXPECT_EQ(other.ipcSegments(), std::vector<std::string>{"VelmarGWEVENT"});
        EXPECT_TRUE(env.ipcSegments().empty());
        // A named event appears in /dev/shm as the prefix followed by its name.
        segment = "/dev/shm/" + other.ipcPrefix() + "VelmarGWEVENT";
        ASSERT_TRUE(std::filesystem::exists(segment));
    }

    for (size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(variable(names[i]), before[i]);
    }
    // Once both environments are gone, the root folder and the other environment's segment are
    // removed.
    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_FALSE(std::filesystem::exists(segment));
}

} // namespace
