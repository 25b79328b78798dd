/*
 * Drives CTolvaneMonService against a recording systemctl set up by TempGatewayEnv, with systemd
 * chosen as the service manager. The tests check the argument vectors each operation passes and
 * how the output of "show -p LoadState,ActiveState" turns into a state and a running flag. The
 * idle work only waits for the stop event. Install writes a unit file and Remove deletes it; an
 * existing unit or a command line with a control character is refused before any call.
 */
#include "monitor/service/service/IServiceWork.h"
#include "monitor/service/service/TolvaneMonService.h"

#include "support/TempFolder.h"
#include "support/TempGatewayEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace monitor;

namespace {

using Calls = std::vector<std::vector<std::string>>;

class IdleWork final : public IServiceWork {
public:
    void serviceRun(platform::ManualResetEvent& stopEvent) override { stopEvent.wait(); }
};

// The service object against the recording systemctl, with systemd as the service manager.
class SystemctlCalls : public ::testing::Test {
protected:
    SystemctlCalls() { env.setVariable("VELMAR_SERVICE_MANAGER", "systemd"); }

    TempGatewayEnv env;
    IdleWork work;
    CTolvaneMonService service{work};
    const std::vector<std::string> commandLine{"/opt/velmar/VelmarTolvaneMon", "service"};
    const std::string unit = "VelmarTolvaneSvc.service";
    // The query that start, stop and the state checks run after their own command.
    const std::vector<std::string> show{"show", "-p", "LoadState,ActiveState", unit};
};

TEST_F(SystemctlCalls, EachOperationRunsItsArgumentVectors)
{
    ASSERT_TRUE(service.Install(&commandLine));
    EXPECT_TRUE(std::filesystem::exists(env.serviceUnitFile()));
    // Install enables the unit and then reloads systemd's configuration.
    EXPECT_EQ(env.systemctlCalls(), (Calls{{"enable", unit}, {"daemon-reload"}}));

    env.scriptSystemctl("LoadState=loaded\nActiveState=active\n");
    EXPECT_TRUE(service.Start());
    // Start queues the start job with --no-block and then reads the state once with show.
    EXPECT_EQ(env.systemctlCalls(), (Calls{{"enable", unit}, {"daemon-reload"}, {"start", "--no-block", unit}, show}));

    env.scriptSystemctl("LoadState=loaded\nActiveState=inactive\n");
    // StopService sends a non-blocking stop and reads the state; Remove does the same, then
    // disables the unit and reloads.
    EXPECT_TRUE(service.StopService());
    EXPECT_TRUE(service.Remove());
    EXPECT_FALSE(std::filesystem::exists(env.serviceUnitFile()));
    EXPECT_EQ(env.systemctlCalls(),
              (Calls{{"enable", unit},
                     {"daemon-reload"},
                     {"start", "--no-block", unit},
                     show,
                     {"stop", "--no-block", unit},
                     show,
                     {"stop", "--no-block", unit},
                     show,
                     {"disable", unit},
                     {"daemon-reload"}}));
}

TEST_F(SystemctlCalls, QueryStateAnswersFromShow)
{
    ASSERT_TRUE(service.Install(&commandLine));
    struct Case {
        const char* output;
        int exitCode;
        std::int32_t state;
        bool running;
    };
    // Output to state: not-found gives -1, inactive and failed give 1, activating 2, deactivating
    // 3, active and reloading 4. IsRunning is true only for 2 to 4. A non-zero exit code or empty
    // output gives 0, whatever was printed.
    const Case cases[] = {
        {"LoadState=not-found\nActiveState=inactive\n", 0, -1, false},
        {"LoadState=loaded\nActiveState=activating\n", 0, 2, true},
        {"LoadState=loaded\nActiveState=deactivating\n", 0, 3, true},
        {"LoadState=loaded\nActiveState=active\n", 0, 4, true},
        {"LoadState=loaded\nActiveState=reloading\n", 0, 4, true},
        {"LoadState=loaded\nActiveState=inactive\n", 0, 1, false},
        {"LoadState=loaded\nActiveState=failed\n", 0, 1, false},
        {"LoadState=loaded\nActiveState=active\n", 1, 0, false},
        {"", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        env.scriptSystemctl(c.output, c.exitCode);
        EXPECT_EQ(service.QueryState(), c.state);
        EXPECT_EQ(service.IsRunning(), c.running);
    }
    // Removing only the unit file makes QueryState give -1, the same as a not-found LoadState.
    ASSERT_TRUE(std::filesystem::remove(env.serviceUnitFile()));
    EXPECT_EQ(service.QueryState(), -1);
}

TEST_F(SystemctlCalls, StartReportsTheStateItEndsIn)
{
    ASSERT_TRUE(service.Install(&commandLine));
    // A start whose show reports failed returns false, and so does one whose systemctl call exits
    // with 1.
    env.scriptSystemctl("LoadState=loaded\nActiveState=failed\n");
    EXPECT_FALSE(service.Start());
    env.scriptSystemctl("", 1);
    EXPECT_FALSE(service.Start()); // the start job was refused
    EXPECT_FALSE(service.StopService());
}

TEST_F(SystemctlCalls, FailedEnableLeavesNothingInstalled)
{
    // enable exits with 1: Install disables the unit again and leaves no unit file, with no
    // daemon-reload.
    env.scriptSystemctl("", 1);
    EXPECT_FALSE(service.Install(&commandLine));
    EXPECT_FALSE(std::filesystem::exists(env.serviceUnitFile()));
    EXPECT_EQ(env.systemctlCalls(), (Calls{{"enable", unit}, {"disable", unit}}));
}

TEST_F(SystemctlCalls, ExistingUnitAndUnwritableCommandLinesAreRefusedWithoutACall)
{
    // A newline in the path cannot be written into the unit as one line, so Install refuses before
    // it writes or calls anything.
    const std::vector<std::string> controlCharacter{"/opt/velmar/Velmar\nTolvaneMon", "service"};
    EXPECT_FALSE(service.Install(&controlCharacter));
    EXPECT_FALSE(std::filesystem::exists(env.serviceUnitFile()));
    EXPECT_TRUE(env.systemctlCalls().empty());

    std::filesystem::create_directories(env.serviceUnitFile().parent_path());
    { std::ofstream(env.serviceUnitFile()) << "[Unit]\nDescription=someone else's\n"; }
    EXPECT_FALSE(service.Install(&commandLine));
    EXPECT_TRUE(env.systemctlCalls().empty());
    EXPECT_EQ(vt_test::readFileBytes(env.serviceUnitFile()), "[Unit]\nDescription=someone else's\n");
}

TEST_F(SystemctlCalls, DescriptionGoesIntoTheUnit)
{
    ASSERT_TRUE(service.Install(&commandLine));
    // The percent sign is doubled in the unit because systemd reads a single % as the start of a
    // specifier.
    service.setDescriptionText("Gateway 100% up");
    EXPECT_TRUE(service.SetDescription());
    const std::string text = vt_test::readFileBytes(env.serviceUnitFile());
    EXPECT_NE(text.find("\nDescription=Gateway 100%% up\n"), std::string::npos);
    // An empty description is accepted as well.
    service.setDescriptionText("");
    EXPECT_TRUE(service.SetDescription());
}

} // namespace
