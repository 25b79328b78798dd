// One look at the processes, asked by account: real processes of this test and of another account.
#include "platform/ProcessListing.h"
#include "platform/ProcessTable.h"
#include "support/ChildProcess.h"
#include "support/ForkedChild.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::optional<platform::ProcessEntry> find(const std::vector<platform::ProcessEntry>& processes, pid_t pid)
{
    for (const auto& process : processes) {
        if (process.pid == pid)
            return process;
    }
    return std::nullopt;
}

// A child that has ended and is not reaped yet.
class Zombie {
public:
    Zombie() : m_pid(::fork())
    {
        if (m_pid == 0)
            ::_exit(0);
        siginfo_t info{};
        // Waited for without reaping: once this returns the child is a zombie.
        ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT);
    }
    ~Zombie() { ::waitpid(m_pid, nullptr, 0); }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid;
};

TEST(ProcessListing, FindsTheLiveProcessesOfAnAccountAsTheyWereAtTheLook)
{
    testsupport::ChildProcess before("sleep", {"30"});
    testsupport::ChildProcess ending("sleep", {"30"});
    const Zombie zombie;
    platform::ProcessListing listing;
    EXPECT_FALSE(listing.taken());
    ASSERT_TRUE(listing.take());
    EXPECT_TRUE(listing.taken());
    testsupport::ChildProcess after("sleep", {"30"});
    // Ended after the look and before its files were read: gone.
    ending.stop(0ms);

    const auto& mine = listing.processesOf(::getuid());
    EXPECT_TRUE(find(mine, ::getpid()));
    const auto sleeping = find(mine, before.pid());
    ASSERT_TRUE(sleeping);
    EXPECT_EQ(sleeping->imageName, "sleep");
    EXPECT_EQ(sleeping->realUid, ::getuid());
    EXPECT_FALSE(find(mine, zombie.pid())) << "a zombie has ended";
    EXPECT_FALSE(find(mine, after.pid())) << "started after the look";
    EXPECT_FALSE(find(mine, ending.pid())) << "ended before its files were read";

    // Asked again, the look answers the same; a new look sees the later one.
    after.stop(0ms);
    EXPECT_EQ(listing.processesOf(::getuid()).size(), mine.size());
    testsupport::ChildProcess later("sleep", {"30"});
    ASSERT_TRUE(listing.take());
    EXPECT_TRUE(find(listing.processesOf(::getuid()), later.pid()));
}

TEST(ProcessListing, AnAccountsProcessesAreOnlyItsOwn)
{
    const auto other = ForkedChild::unprivilegedAccount();
    if (!other || other->uid == ::getuid())
        GTEST_SKIP() << "this test cannot run a process as another account";
    ForkedChild child([](const ForkedChild::Output& output) {
        output.line("running");
        ::pause();
        return 0;
    }, other);
    ASSERT_EQ(child.readLine(), "running");
    platform::ProcessListing listing;
    ASSERT_TRUE(listing.take());
    const auto theirs = find(listing.processesOf(other->uid), child.pid());
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->realUid, other->uid);
    EXPECT_FALSE(find(listing.processesOf(::getuid()), child.pid()));
    EXPECT_FALSE(find(listing.processesOf(other->uid), ::getpid()));
    // An account without processes has none.
    EXPECT_TRUE(listing.processesOf(static_cast<uid_t>(2147480001)).empty());
}

} // namespace
