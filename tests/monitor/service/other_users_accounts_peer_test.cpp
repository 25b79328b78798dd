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
#include <grp.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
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

// A copy of the monitor program as others see it: the real program file, started under `argv0` and held
// (traced) at its exec before it runs any of its code, as this account or as another. Killed and reaped
// when it goes; `end()` ends it and leaves it unreaped.
class StoppedCopy {
public:
    StoppedCopy(const std::string& argv0, std::optional<ForkedChild::Account> runAs)
    {
        pid_ = fork();
        if (pid_ == 0) {
            if (runAs && (setgroups(0, nullptr) != 0 || setgid(runAs->gid) != 0 || setuid(runAs->uid) != 0))
                _exit(125);
            const char* argv[] = {argv0.c_str(), "service", nullptr};
            if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0)
                execv(kProgram.c_str(), const_cast<char* const*>(argv));
            _exit(127);
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
        EXPECT_TRUE(WIFSTOPPED(status)) << status;
    }
    ~StoppedCopy()
    {
        if (!ended_)
            kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    void end()
    {
        kill(pid_, SIGKILL);
        ended_ = true;
    }
    pid_t pid() const { return pid_; }

    static inline const std::string kProgram = std::string(VT_BIN_DIR) + "/VelmarTolvaneMon";

private:
    pid_t pid_ = -1;
    bool ended_ = false;
};

// What checkOtherUsers says of the monitor program in a forked copy of this process that runs as `account`.
bool checkOtherUsersAs(const CNTService& service, ForkedChild::Account account)
{
    ForkedChild child(
        [&service](const ForkedChild::Output&) { return checkOtherUsers(service, StoppedCopy::kProgram) ? 1 : 0; },
        account);
    const int code = child.wait();
    EXPECT_TRUE(code == 0 || code == 1) << "exit code " << code;
    return code == 1;
}

struct OthersCase {
    const char* name;
    std::vector<std::string> ownCopies;   // copies of the program run by this account, by argv[0]
    std::vector<std::string> nobodyCopies; // copies run by "nobody"
    std::vector<std::string> lookalikes;  // other programs of this account under these argv[0]
    bool zombie;                          // a copy that has ended and is not reaped
    bool service;                         // the gateway service runs under the built-in supervisor
    bool asRoot;                          // the answer to an administrator
    bool asNobody;                        // the answer to a user without rights
};

// This process stands for the window that asks, of the real program file: it counts as one copy. The
// service it starts runs a gateway it can run. A user without rights cannot see which file another
// account's process runs, and judges those by their argv[0].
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
        ASSERT_EQ(countOtherMonitorProcesses(getpid(), StoppedCopy::kProgram), 0) << "a copy of the monitor program runs already";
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

TEST_P(CheckOtherUsers, CountsEveryUsersCopiesOfTheProgramFile)
{
    const OthersCase& c = GetParam();
    if (c.service)
        startService();
    std::vector<std::unique_ptr<StoppedCopy>> copies;
    for (const auto& name : c.ownCopies)
        copies.push_back(std::make_unique<StoppedCopy>(name, std::nullopt));
    for (const auto& name : c.nobodyCopies)
        copies.push_back(std::make_unique<StoppedCopy>(name, nobody));
    for (const auto& name : c.lookalikes)
        children.push_back(startNamed(name, "/bin/sleep"));
    if (c.zombie) {
        copies.push_back(std::make_unique<StoppedCopy>("VelmarTolvaneMon", std::nullopt));
        copies.back()->end();
        ASSERT_TRUE(waitUntil([&] { return processState(copies.back()->pid()) == 'Z'; }));
    }

    EXPECT_EQ(checkOtherUsers(service, StoppedCopy::kProgram), c.asRoot);
    EXPECT_EQ(checkOtherUsersAs(service, *nobody), c.asNobody);
}

INSTANTIATE_TEST_SUITE_P(
    Processes, CheckOtherUsers,
    ::testing::Values(
        OthersCase{"aloneAllowed", {}, {}, {}, false, false, true, true},
        OthersCase{"copy", {"VelmarTolvaneMon"}, {}, {}, false, false, false, false},
        OthersCase{"copyUnderPathLowerCaseExe", {"/opt/velmar/velmartolvanemon.exe"}, {}, {}, false, false, false, false},
        OthersCase{"copyUnderAnotherName", {"monitor"}, {}, {}, false, false, false, true},
        OthersCase{"lookalikeIgnored", {}, {}, {"VelmarTolvaneMon"}, false, false, true, false},
        OthersCase{"zombieIgnored", {}, {}, {}, true, false, true, true},
        OthersCase{"anotherUsersWindow", {}, {"VelmarTolvaneMon"}, {}, false, false, false, false},
        OthersCase{"serviceDiscountedForAdministrators", {}, {}, {}, false, true, true, false},
        OthersCase{"serviceAndAnotherWindow", {}, {"VelmarTolvaneMon"}, {}, false, true, false, false}),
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

// A copy of the program that forks runs the program's file in the child until the child's exec: the
// service's starts of the Skype clients and the channels. Such a child is its parent's, not another copy.
// Here the copies are of this test program, which the count takes as its own.
TEST(OtherMonitorProcesses, AChildOfACopyIsPartOfThatCopy)
{
    VT_SKIP_WITHOUT_PROCESS_NAMESPACE();
    ASSERT_EQ(countOtherMonitorProcesses(getpid()), 0) << "a copy of this program runs already";
    ForkedChild copy([](const ForkedChild::Output& out) {
        if (fork() == 0) {
            pause();
            _exit(0);
        }
        out.line("forked");
        pause();
        return 0;
    });
    ASSERT_EQ(copy.readLine(), "forked");
    pid_t child = 0;
    // The child outlives its parent's kill at the end, and would count in the tests after this one.
    struct KillAtEnd {
        const pid_t& pid;
        ~KillAtEnd()
        {
            if (pid > 0)
                kill(pid, SIGKILL);
        }
    } killChild{child};
    ASSERT_TRUE(waitUntil([&] { return (child = childOf(copy.pid())) != 0; }));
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
        // Copies of this program, which is the window here, as this user or as another.
        const auto startCopy = [](std::optional<ForkedChild::Account> runAs) {
            auto copy = std::make_unique<ForkedChild>(
                [](const ForkedChild::Output& out) {
                    out.line("running");
                    pause();
                    return 0;
                },
                runAs);
            EXPECT_EQ(copy->readLine(), "running");
            return copy;
        };
        std::vector<std::unique_ptr<ForkedChild>> copies;
        if (c.ownCopy)
            copies.push_back(startCopy(std::nullopt));
        if (c.nobodysCopy)
            copies.push_back(startCopy(nobody));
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
