// The look at the processes that a pass of the run loop or a drawing of the window shares: real processes
// of this test's account.
#include "monitor/service/channels/SharedProcessListing.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>
#include <vector>

namespace {

using monitor::CSharedProcessListing;

bool listed(pid_t pid)
{
    std::vector<platform::ProcessEntry> processes;
    EXPECT_TRUE(CSharedProcessListing::processesOf(::getuid(), processes));
    for (const auto& process : processes) {
        if (process.pid == pid)
            return true;
    }
    return false;
}

TEST(SharedProcessListing, ChecksShareOneLookWhileOpenUntilRenewed)
{
    // None open: every check looks again.
    {
        testsupport::ChildProcess started("sleep", {"30"});
        EXPECT_TRUE(listed(started.pid()));
    }
    const CSharedProcessListing listing;
    EXPECT_TRUE(listed(::getpid())); // takes the look
    testsupport::ChildProcess started("sleep", {"30"});
    EXPECT_FALSE(listed(started.pid())) << "the look is older than it";
    // Another thread's checks are its own.
    bool seenElsewhere = false;
    std::thread([&] { seenElsewhere = listed(started.pid()); }).join();
    EXPECT_TRUE(seenElsewhere);
    {
        // A listing opened inside shares nothing with the outer one's look.
        const CSharedProcessListing inner;
        EXPECT_TRUE(listed(started.pid()));
    }
    EXPECT_FALSE(listed(started.pid()));
    CSharedProcessListing::renew();
    EXPECT_TRUE(listed(started.pid()));
    const pid_t ended = started.pid();
    started.stop(std::chrono::milliseconds(0));
    EXPECT_TRUE(listed(ended)) << "ended after the look";
    CSharedProcessListing::renew();
    EXPECT_FALSE(listed(ended));
}

} // namespace
