/*
 * Checks that TempGatewayEnv points the service-manager variables at its own built-in setup for
 * its lifetime and restores them afterwards, and that its systemctl stub records arguments and
 * answers as scripted.
 */
#include "support/ProgramRunner.h"
#include "support/TempGatewayEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

std::optional<std::string> variable(const char* name)
{
    const char* value = std::getenv(name);
    // nullopt tells an unset variable apart from one set to an empty value.
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

TEST(TempGatewayEnvService, KeepsTheServiceManagerInsideAndRestoresIt)
{
    // One variable is preset and two are cleared, so restoring is checked both ways: a set value
    // comes back and an unset one becomes unset again.
    setenv("VELMAR_SERVICE_MANAGER", "systemd", 1);
    unsetenv("VELMAR_RUN_DIR");
    unsetenv("VELMAR_SYSTEMCTL");
    {
        TempGatewayEnv env;
        EXPECT_EQ(variable("VELMAR_SERVICE_MANAGER"), "builtin");
        EXPECT_EQ(variable("VELMAR_RUN_DIR"), env.runDir().string());
        EXPECT_EQ(variable("VELMAR_SYSTEMCTL"), env.systemctlStub().string());
        EXPECT_TRUE(std::filesystem::is_directory(env.runDir()));
        EXPECT_EQ(env.serviceUnitFile(), env.etc() / "systemd/system/VelmarTolvaneSvc.service");
    }
    EXPECT_EQ(variable("VELMAR_SERVICE_MANAGER"), "systemd");
    EXPECT_EQ(variable("VELMAR_RUN_DIR"), std::nullopt);
    EXPECT_EQ(variable("VELMAR_SYSTEMCTL"), std::nullopt);
    // Removes only the value this test itself set.
    unsetenv("VELMAR_SERVICE_MANAGER");
}

TEST(TempGatewayEnvService, SystemctlStubRecordsArgumentsExactlyAndAnswersAsScripted)
{
    TempGatewayEnv env;
    const std::string stub = env.systemctlStub().string();
    // Blanks, quotes, backslash, $ and % in one argument check that each argument is stored
    // verbatim, with no shell splitting or expansion.
    const auto first = runProgram(stub, {"show", "-p", "LoadState,ActiveState", "a b\\c 'd' \"e\" $HOME %n"});
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(first.out, "");
    // The script applies to later calls: the unscripted first call gave exit 0 and no output.
    env.scriptSystemctl("LoadState=loaded\n", 3);
    const auto second = runProgram(stub, {});
    EXPECT_EQ(second.exitCode, 3);
    EXPECT_EQ(second.out, "LoadState=loaded\n");
    // A call with no arguments is recorded as an empty list.
    EXPECT_EQ(env.systemctlCalls(),
              (std::vector<std::vector<std::string>>{
                  {"show", "-p", "LoadState,ActiveState", "a b\\c 'd' \"e\" $HOME %n"}, {}}));
}

} // namespace
