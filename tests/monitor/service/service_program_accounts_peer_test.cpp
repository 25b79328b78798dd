#include "monitor/service/service/IServiceWork.h"
#include "monitor/service/supervisor/SupervisorStatus.h"
#include "monitor/service/service/TolvaneMonService.h"
#include "platform/ProcessTable.h"

#include "support/LogReader.h"
#include "support/ProgramRunner.h"
#include "support/TempGatewayEnv.h"
#include "support/monitor/UsableGateway.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace monitor;
using testsupport::waitUntil;

namespace {

// Only the installing side runs in this process; the work runs in the real program.
class NoWork final : public IServiceWork {
public:
    void serviceRun(platform::ManualResetEvent&) override {}
};

// Ended, whether or not its parent has reaped it yet.
bool processGone(pid_t pid) { return !platform::readProcess(pid); }

// The real VelmarTolvaneMon under the built-in supervisor, installed from a folder whose name holds a blank
// and a "%", with a gateway it can run. Whatever the test leaves running is killed at teardown.
class ServiceProgram : public vt_test::UsableGatewayTest {
protected:
    ServiceProgram()
    {
        std::filesystem::create_directory_symlink(VT_BIN_DIR, programFolder);
    }
    ~ServiceProgram() override
    {
        const auto status = readSupervisorStatus();
        if (status && processStartTime(status->pid) == status->startTime && !processGone(status->pid))
            kill(status->pid, SIGKILL);
    }

    pid_t servicePid() const
    {
        const auto status = readSupervisorStatus();
        return status ? status->pid : -1;
    }
    std::filesystem::path logFile() const
    {
        return env.commonAppData() / "_VelmarTolvane" / "Logs" / "VelmarTolvaneService.log";
    }

    const std::filesystem::path programFolder = env.root() / "bin with space 100%";
    const std::vector<std::string> commandLine{(programFolder / "VelmarTolvaneMon").string(), "service"};
    NoWork work;
    CTolvaneMonService service{work};
};

TEST_F(ServiceProgram, InstallStartStopRemove)
{
    ASSERT_TRUE(service.Install(&commandLine));
    EXPECT_FALSE(service.Install(&commandLine));
    EXPECT_EQ(env.systemctlCalls(), (std::vector<std::vector<std::string>>{{"enable", "VelmarTolvaneSvc.service"}}));

    // The unit as systemd itself reads it.
    const auto verify = runProgram("systemd-analyze", {"verify", env.serviceUnitFile().string()});
    EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.err.find("VelmarTolvaneSvc"), std::string::npos) << verify.err;
    const auto enable = runProgram("systemctl", {"--root=" + env.root().string(), "enable", "VelmarTolvaneSvc.service"});
    EXPECT_EQ(enable.exitCode, 0) << enable.out << enable.err;
    EXPECT_TRUE(std::filesystem::is_symlink(env.etc() / "systemd/system/multi-user.target.wants/VelmarTolvaneSvc.service"));

    EXPECT_EQ(service.QueryState(), SERVICE_STOPPED);
    ASSERT_TRUE(service.Start());
    EXPECT_EQ(service.QueryState(), SERVICE_RUNNING);
    EXPECT_TRUE(service.IsRunning());
    EXPECT_TRUE(testsupport::waitForLogText(logFile(), "Gateway service is now running"));
    const pid_t pid = servicePid();
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(service.Start()); // it runs already

    // A copy started by hand ends at once and leaves the service as it was.
    const auto byHand = runProgram(commandLine[0], {"service"});
    EXPECT_EQ(byHand.exitCode, 0);
    env.setVariable("VELMAR_SERVICE_LOCK_FD", "0"); // a descriptor that is not the lock
    const auto forged = runProgram(commandLine[0], {"SERVICE"});
    EXPECT_EQ(forged.exitCode, 0);
    env.unsetVariable("VELMAR_SERVICE_LOCK_FD");
    EXPECT_EQ(servicePid(), pid);
    EXPECT_EQ(service.QueryState(), SERVICE_RUNNING);
    EXPECT_FALSE(processGone(pid));

    // Without administrative rights the service does not count as running, though its state can be read.
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    std::filesystem::permissions(env.root(), std::filesystem::perms(0755));
    const pid_t child = fork();
    if (child == 0) {
        const bool dropped = setgid(nobody->pw_gid) == 0 && setuid(nobody->pw_uid) == 0;
        _exit(!dropped ? 2 : service.IsRunning() ? 3 : service.QueryState() != SERVICE_RUNNING ? 4 : 0);
    }
    int childStatus = -1;
    ASSERT_EQ(waitpid(child, &childStatus, 0), child);
    EXPECT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0) << childStatus;

    ASSERT_TRUE(service.StopService());
    EXPECT_TRUE(processGone(pid));
    // The channel manager ran the service: it stopped its channels before the service ended.
    const auto messages = testsupport::logMessages(logFile());
    EXPECT_TRUE(testsupport::hasLine(messages, "Gateway service is now running"));
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(messages.end() - 3, messages.end()),
              (std::vector<std::string>{"Gateway service has now all channels stopped",
                                        "Gateway service is shutting down", "Logger closed"}));
    const auto written = readSupervisorStatus();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->state, SERVICE_STOPPED);
    EXPECT_EQ(service.QueryState(), SERVICE_STOPPED);
    EXPECT_FALSE(service.StopService()); // nothing runs

    EXPECT_TRUE(service.Remove());
    EXPECT_EQ(service.QueryState(), -1);
    EXPECT_FALSE(std::filesystem::exists(env.serviceUnitFile()));
    EXPECT_EQ(env.systemctlCalls().back(), (std::vector<std::string>{"disable", "VelmarTolvaneSvc.service"}));
}

TEST_F(ServiceProgram, KilledServiceReadsStopped)
{
    ASSERT_TRUE(service.Install(&commandLine));
    ASSERT_TRUE(service.Start());
    const pid_t pid = servicePid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    EXPECT_TRUE(waitUntil([&] { return service.QueryState() == SERVICE_STOPPED; }));
    EXPECT_EQ(readSupervisorStatus()->state, SERVICE_RUNNING); // the file says otherwise; the lock decides
    EXPECT_FALSE(service.StopService());
    EXPECT_FALSE(service.IsRunning());
}

TEST_F(ServiceProgram, RemoveStopsTheRunningService)
{
    ASSERT_TRUE(service.Install(&commandLine));
    ASSERT_TRUE(service.Start());
    const pid_t pid = servicePid();
    EXPECT_TRUE(service.Remove());
    EXPECT_TRUE(processGone(pid));
    EXPECT_TRUE(testsupport::waitForLogText(logFile(), "Gateway service is shutting down"));
    EXPECT_EQ(service.QueryState(), -1);
}

TEST_F(ServiceProgram, ProgramThatEndsAtOnceDoesNotStart)
{
    const std::vector<std::string> endsAtOnce{"/bin/true"};
    ASSERT_TRUE(service.Install(&endsAtOnce));
    EXPECT_FALSE(service.Start());
    EXPECT_EQ(service.QueryState(), SERVICE_STOPPED);
}

TEST_F(ServiceProgram, UninstalledServiceNeitherStartsNorRuns)
{
    EXPECT_EQ(service.QueryState(), -1);
    EXPECT_FALSE(service.Start());
    EXPECT_FALSE(service.StopService());
    EXPECT_FALSE(service.Remove());
    EXPECT_FALSE(service.IsRunning());
    const auto byHand = runProgram(commandLine[0], {"service"});
    EXPECT_EQ(byHand.exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(env.runDir() / "VelmarTolvaneSvc.status"));
    EXPECT_FALSE(std::filesystem::exists(logFile()));
}

} // namespace
