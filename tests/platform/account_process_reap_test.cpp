// Reaping the programs launched as an account: only those that have ended, and never another child of the
// process, whose status belongs to the code that waits for it.
#include "platform/AccountProcess.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

platform::LaunchedProcess launchAsRoot(std::vector<std::string> argv)
{
    platform::ProcessLaunch launch;
    launch.argv = std::move(argv);
    launch.account.uid = 0;
    launch.account.gid = 0;
    launch.folder = "/";
    return platform::launchAsAccount(launch);
}

// Waits for the launched program's end, leaving it to be reaped.
bool waitForEnd(const platform::LaunchedProcess& process)
{
    pollfd ended{process.pidfd.get(), POLLIN, 0};
    int ready;
    while ((ready = ::poll(&ended, 1, 10000)) < 0 && errno == EINTR) {
    }
    return ready == 1;
}

// Still a child of this process, ended or not: not reaped.
bool notReaped(pid_t pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

class AccountProcessReap : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "launching as an account needs root";
    }
};

TEST_F(AccountProcessReap, EndedProgramsAreReapedAndRunningOnesKept)
{
    const auto first = launchAsRoot({"/bin/sh", "-c", "exit 0"});
    const auto second = launchAsRoot({"/bin/sh", "-c", "exit 3"});
    const auto running = launchAsRoot({"/bin/sleep", "30"});
    ASSERT_GT(first.pid, 0);
    ASSERT_GT(second.pid, 0);
    ASSERT_GT(running.pid, 0);
    ASSERT_TRUE(waitForEnd(first));
    ASSERT_TRUE(waitForEnd(second));

    platform::reapEndedChildren();
    EXPECT_FALSE(notReaped(first.pid));
    EXPECT_FALSE(notReaped(second.pid));
    EXPECT_TRUE(notReaped(running.pid));

    // Nothing has ended: the running one stays.
    platform::reapEndedChildren();
    EXPECT_TRUE(notReaped(running.pid));
    platform::endChild(running.pid);
    EXPECT_FALSE(notReaped(running.pid));
}

// The other child ends first, so that it is the first ended child the kernel names.
TEST_F(AccountProcessReap, AnotherChildsStatusIsLeftToItsWaiterWhileLaunchedOnesAreReaped)
{
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0)
        ::_exit(7);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(other), &info, WEXITED | WNOWAIT), 0);
    const auto launched = launchAsRoot({"/bin/sh", "-c", "exit 0"});
    ASSERT_GT(launched.pid, 0);
    ASSERT_TRUE(waitForEnd(launched));

    platform::reapEndedChildren();
    EXPECT_FALSE(notReaped(launched.pid)) << "a launched program that ended is reaped beside another ended child";
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

} // namespace
