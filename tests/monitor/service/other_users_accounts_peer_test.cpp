#include "monitor/service/app/OtherUsers.h"
#include "monitor/service/supervisor/SupervisorStatus.h"
#include "monitor/service/app/TolvaneMonitorApp.h"
#include "platform/AtomicFile.h"
#include "platform/ProcessTable.h"

#include "support/ForkedChild.h"
#include "support/ProcessNamespace.h"
#include "support/TempGatewayEnv.h"
#include "support/WaitUntil.h"
#include "support/monitor/RecordingMessageBoxes.h"
#include "support/monitor/UsableGateway.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace monitor;
using testsupport::RecordingMessageBoxes;
using testsupport::waitUntil;

namespace {

// The work of the service object in this process, which never runs it: the service runs as the real program.
class UnusedWork final : public IServiceWork {
public:
    void serviceRun(platform::ManualResetEvent&) override {}
};

// /proc/PID/stat's text, empty once the process is gone.
std::string statOf(const std::string& procFolder)
{
    std::string text;
    if (platform::readWholeFile(procFolder + "/stat", text, nullptr) != platform::ReadStatus::Read)
        text.clear();
    return text;
}

char processState(pid_t pid)
{
    const std::string stat = statOf("/proc/" + std::to_string(pid));
    const std::string_view state = platform::procStatField(stat, 3);
    return state.empty() ? '\0' : state[0];
}

// A process of the test's choosing as others see it: `program` run with `argv0` as its argv[0] (the kernel's
// process name stays the program's), as the test's account or as another.
std::unique_ptr<ForkedChild> startNamed(const std::string& argv0, const char* program,
                                        std::optional<ForkedChild::Account> runAs = std::nullopt)
{
    auto child = std::make_unique<ForkedChild>(
        [argv0, program](const ForkedChild::Output&) {
            const char* argv[] = {argv0.c_str(), "300", nullptr};
            execv(program, const_cast<char* const*>(argv));
            return 127;
        },
        runAs);
    // The line channel closes with the exec.
    EXPECT_EQ(child->readLine(), "");
    return child;
}

// What checkOtherUsers says in a forked copy of this process that runs as `account`.
bool checkOtherUsersAs(const CNTService& service, ForkedChild::Account account)
{
    ForkedChild child([&service](const ForkedChild::Output&) { return checkOtherUsers(service) ? 1 : 0; }, account);
    const int code = child.wait();
    EXPECT_TRUE(code == 0 || code == 1) << "exit code " << code;
    return code == 1;
}

struct OthersCase {
    const char* name;
    std::vector<std::string> ownNames;    // processes of this account, by argv[0]
    std::vector<std::string> nobodyNames; // processes of "nobody"
    bool zombie;                          // a "VelmarTolvaneMon" that has ended and is not reaped
    bool service;                         // the gateway service runs under the built-in supervisor
    bool asRoot;                          // the answer to an administrator
    bool asNobody;                        // the answer to a user without rights
};

// This process stands for the window that asks: it counts as one copy whatever its name. The service it
// starts runs a gateway it can run.
class CheckOtherUsers : public vt_test::UsableGatewayTest, public ::testing::WithParamInterface<OthersCase> {
protected:
    void SetUp() override
    {
        UsableGatewayTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        VT_SKIP_WITHOUT_PROCESS_NAMESPACE();
        nobody = ForkedChild::unprivilegedAccount();
        if (!nobody)
            GTEST_SKIP() << "needs root and the account \"nobody\"";
        ASSERT_EQ(countOtherMonitorProcesses(getpid()), 0) << "a copy of the monitor program runs already";
    }
    void TearDown() override
    {
        children.clear();
        if (serviceStarted) {
            service.StopService();
            const auto status = readSupervisorStatus();
            if (status && processStartTime(status->pid) == status->startTime && processState(status->pid) != 'Z')
                kill(status->pid, SIGKILL);
        }
        UsableGatewayTest::TearDown();
    }

    void startService()
    {
        const std::vector<std::string> commandLine{std::string(VT_BIN_DIR) + "/VelmarTolvaneMon", "service"};
        ASSERT_TRUE(service.Install(&commandLine));
        serviceStarted = true;
        ASSERT_TRUE(service.Start());
        ASSERT_TRUE(service.IsRunning());
    }

    std::optional<ForkedChild::Account> nobody;
    UnusedWork work;
    CTolvaneMonService service{work};
    bool serviceStarted = false;
    std::vector<std::unique_ptr<ForkedChild>> children;
};

TEST_P(CheckOtherUsers, CountsEveryUsersCopiesByArgvZero)
{
    const OthersCase& c = GetParam();
    if (c.service)
        startService();
    for (const auto& name : c.ownNames)
        children.push_back(startNamed(name, "/bin/sleep"));
    for (const auto& name : c.nobodyNames)
        children.push_back(startNamed(name, "/bin/sleep", nobody));
    if (c.zombie) {
        children.push_back(startNamed("VelmarTolvaneMon", "/bin/true"));
        ASSERT_TRUE(waitUntil([&] { return processState(children.back()->pid()) == 'Z'; }));
    }

    EXPECT_EQ(checkOtherUsers(service), c.asRoot);
    EXPECT_EQ(checkOtherUsersAs(service, *nobody), c.asNobody);
}

INSTANTIATE_TEST_SUITE_P(
    Processes, CheckOtherUsers,
    ::testing::Values(
        OthersCase{"aloneAllowed", {}, {}, false, false, true, true},
        OthersCase{"exactName", {"VelmarTolvaneMon"}, {}, false, false, false, false},
        OthersCase{"pathLowerCaseExe", {"/opt/velmar/velmartolvanemon.exe"}, {}, false, false, false, false},
        OthersCase{"longerNameIgnored", {"VelmarTolvaneMonitor"}, {}, false, false, true, true},
        OthersCase{"folderOfThatNameIgnored", {"/opt/VelmarTolvaneMon/monitor"}, {}, false, false, true, true},
        OthersCase{"zombieIgnored", {}, {}, true, false, true, true},
        OthersCase{"anotherUsersWindow", {}, {"VelmarTolvaneMon"}, false, false, false, false},
        OthersCase{"serviceDiscountedForAdministrators", {}, {}, false, true, true, false},
        OthersCase{"serviceAndAnotherWindow", {}, {"VelmarTolvaneMon"}, false, true, false, false}),
    [](const ::testing::TestParamInfo<OthersCase>& param) { return std::string(param.param.name); });

// The first child of /proc/PID/stat's process `parent` found, or 0.
pid_t childOf(pid_t parent)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = statOf(entry.path());
        if (platform::procStatField(stat, 4) == std::to_string(parent))
            return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

std::string argv0Of(pid_t pid)
{
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string argv0;
    std::getline(cmdline, argv0, '\0');
    return argv0;
}

// A copy of the program that forks shows its argv[0] in the child until the child's exec: the service's
// starts of the Skype clients and the channels. Such a child is its parent's, not another copy.
TEST(OtherMonitorProcesses, AChildOfACopyIsPartOfThatCopy)
{
    VT_SKIP_WITHOUT_PROCESS_NAMESPACE();
    ASSERT_EQ(countOtherMonitorProcesses(getpid()), 0) << "a copy of the monitor program runs already";
    ForkedChild copy([](const ForkedChild::Output&) {
        const char* argv[] = {"VelmarTolvaneMon", "300", nullptr};
        if (fork() == 0)
            execv("/bin/sleep", const_cast<char* const*>(argv));
        execv("/bin/sleep", const_cast<char* const*>(argv));
        return 127;
    });
    pid_t child = 0;
    // The child outlives its parent's kill at the end, and its name would count in the tests after this one.
    struct KillAtEnd {
        const pid_t& pid;
        ~KillAtEnd()
        {
            if (pid > 0)
                kill(pid, SIGKILL);
        }
    } killChild{child};
    ASSERT_TRUE(waitUntil([&] {
        child = childOf(copy.pid());
        return child != 0 && argv0Of(child) == "VelmarTolvaneMon" && argv0Of(copy.pid()) == "VelmarTolvaneMon";
    }));
    EXPECT_EQ(countOtherMonitorProcesses(getpid()), 1);
}

// The window as runUI drives it: a dialog that records its run and what the marker answered meanwhile.
class RecordingWindow final : public IMonitorWindow {
public:
    IMessageBoxes& messageBoxes() override { return boxes; }
    void runMainDialog(const std::function<void(std::int64_t)>& created) override
    {
        ++dialogRuns;
        created(0x5151);
        answerWhileRunning = platform::MarkerWindow::send(CUniAppWnd::title(), platform::WM_UNIAPP_QUERY).result;
    }
    void requestRaise() override {}
    void requestQuit() override {}

    RecordingMessageBoxes boxes;
    int dialogRuns = 0;
    std::int64_t answerWhileRunning = 0;
};

class RunUI : public ::testing::Test {
protected:
    void SetUp() override
    {
        VT_SKIP_WITHOUT_PROCESS_NAMESPACE();
        ASSERT_EQ(countOtherMonitorProcesses(getpid()), 0) << "a copy of the monitor program runs already";
        ASSERT_TRUE(app.marker().findOrCreate(false));
    }

    TempGatewayEnv env;
    UnusedWork work;
    int shutdowns = 0;
    CTolvaneMonitorApp app{work, [this] { ++shutdowns; }};
    RecordingWindow window;
};

TEST_F(RunUI, RunsTheDialogAsTheMarkersAnswerThenShutsTheManagerDown)
{
    app.runUI(window);
    EXPECT_EQ(window.dialogRuns, 1);
    EXPECT_EQ(window.answerWhileRunning, 0x5151);
    EXPECT_EQ(platform::MarkerWindow::send(CUniAppWnd::title(), platform::WM_UNIAPP_QUERY).result, 0);
    EXPECT_EQ(shutdowns, 1);
    EXPECT_TRUE(window.boxes.boxes().empty());
}

// The box names whose copy is in the way: another user's, or only this user's own.
TEST_F(RunUI, ACopyInTheWayGetsTheBoxThatNamesItsUserAndNoDialog)
{
    const auto nobody = ForkedChild::unprivilegedAccount();
    if (!nobody)
        GTEST_SKIP() << "needs root and the account \"nobody\"";
    struct Case {
        const char* name;
        bool ownCopy;
        bool nobodysCopy;
        const char* text;
    };
    for (const Case& c :
         {Case{"anotherUsers", false, true,
               "Gateway configuration program is already in use by another computer user, please try again later!"},
          Case{"ownOnly", true, false,
               "Gateway configuration program is already running for this user, please try again later!"},
          Case{"ownAndAnotherUsers", true, true,
               "Gateway configuration program is already in use by another computer user, please try again later!"}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<ForkedChild>> copies;
        if (c.ownCopy)
            copies.push_back(startNamed("VelmarTolvaneMon", "/bin/sleep"));
        if (c.nobodysCopy)
            copies.push_back(startNamed("VelmarTolvaneMon", "/bin/sleep", nobody));
        RecordingWindow blocked;
        blocked.boxes.script(IMessageBoxes::Answer::ok);

        app.runUI(blocked);

        using Box = RecordingMessageBoxes::Box;
        EXPECT_EQ(blocked.boxes.boxes(), (std::vector<Box>{{nullptr, c.text, IMessageBoxes::Icon::error,
                                                             IMessageBoxes::Buttons::ok, "Velmar Tolvane\u2122"}}));
        EXPECT_EQ(blocked.dialogRuns, 0);
        EXPECT_EQ(shutdowns, 0);
    }
}

} // namespace
