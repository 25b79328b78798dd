/*
 * Tests platform::waitForEvents over named events made inside a temporary gateway environment. It
 * covers which index is reported when several events are set, time-outs, failure on an empty list
 * or a null entry, and the optional WakeFlag that ends a wait. Two tests check, from the thread's
 * state, that a blocked waiter sleeps in futex_waitv, whether in another process or on another
 * thread; they skip when the kernel lacks that call. The last test refuses futex_waitv with a
 * seccomp filter inside a forked child, so the fallback of sliced waits is checked without
 * affecting the test process.
 */
#include "platform/EventWait.h"
#include "platform/NamedEvent.h"

#include "support/ForkedChild.h"
#include "support/SleepingThread.h"
#include "support/TempGatewayEnv.h"
#include "support/WaitUntil.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::NamedEvent;
using platform::WaitResult;

using testsupport::kPatience;

// Names come from the index alone, so a forked child calling this with the same count opens the
// very events its parent made, which the cross-process tests rely on.
std::vector<std::unique_ptr<NamedEvent>> makeEvents(int count)
{
    std::vector<std::unique_ptr<NamedEvent>> events;
    for (int i = 0; i < count; ++i) {
        events.push_back(NamedEvent::createOrOpen("event" + std::to_string(i)).event);
    }
    return events;
}

// The raw pointers only borrow from `events`, so that vector must outlive every wait made with
// them.
std::vector<const NamedEvent*> pointers(const std::vector<std::unique_ptr<NamedEvent>>& events)
{
    std::vector<const NamedEvent*> result;
    for (const auto& e : events) {
        result.push_back(e.get());
    }
    return result;
}

TEST(EventWait, LowestSetIndexWins)
{
    TempGatewayEnv env;
    auto events = makeEvents(3);
    const auto list = pointers(events);
    struct Case {
        std::vector<int> set;
        size_t expected;
    };
    // Each case lists the events to set and the lowest index among them; {2, 0} sets the later
    // event first, so the order of setting must not matter.
    const Case cases[] = {{{0, 1}, 0}, {{1, 2}, 1}, {{2}, 2}, {{0, 1, 2}, 0}, {{2, 0}, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.set));
        // Events keep their state between cases, so all are cleared before this case's sets.
        for (const auto& e : events) {
            e->reset();
        }
        for (int i : c.set) {
            events[static_cast<size_t>(i)]->set();
        }
        const auto result = platform::waitForEvents(list, kPatience);
        EXPECT_EQ(result.status, WaitResult::Signalled);
        EXPECT_EQ(result.index, c.expected);
    }
}

TEST(EventWait, TimesOutWhenNoneIsSet)
{
    TempGatewayEnv env;
    auto events = makeEvents(2);
    // Zero checks a poll that returns at once, and 120 ms checks a real wait that runs out.
    for (const auto timeout : {std::chrono::milliseconds(0), std::chrono::milliseconds(120)}) {
        EXPECT_EQ(platform::waitForEvents(pointers(events), timeout).status, WaitResult::Timeout);
    }
}

TEST(EventWait, FailsForAnEmptyListOrAMissingEvent)
{
    TempGatewayEnv env;
    auto events = makeEvents(1);
    events[0]->set();
    EXPECT_EQ(platform::waitForEvents({}, kPatience).status, WaitResult::Failed);
    // As a wait on an invalid handle fails whatever the other handles hold.
    const NamedEvent* withMissing[] = {events[0].get(), nullptr};
    EXPECT_EQ(platform::waitForEvents(withMissing, kPatience).status, WaitResult::Failed);
}

TEST(EventWaitThreads, WakeFlagEndsAWaitWithoutTimeLimit)
{
    TempGatewayEnv env;
    auto events = makeEvents(2);
    platform::WakeFlag wake;
    // Starts as Failed, so a waiter that never stores its result cannot pass.
    WaitResult result{WaitResult::Failed, 0};
    // The wake may come before this thread starts waiting, and Woken is still expected, so a flag
    // raised earlier must end a wait that begins after it.
    std::thread waiter([&] { result = platform::waitForEvents(pointers(events), platform::kWaitForever, &wake); });
    wake.wake();
    waiter.join();
    EXPECT_EQ(result.status, WaitResult::Woken);
    // Woken leaves the events alone: event 0 is still unset.
    EXPECT_FALSE(events[0]->isSet());

    // A raised flag stays raised until cleared; an event set meanwhile still wins.
    events[1]->set();
    EXPECT_EQ(platform::waitForEvents(pointers(events), kPatience, &wake).index, 1u);
    events[1]->reset();
    EXPECT_EQ(platform::waitForEvents(pointers(events), kPatience, &wake).status, WaitResult::Woken);
    // Once the flag is cleared, nothing is set and no time is given, so the result must be
    // Timeout.
    wake.clear();
    EXPECT_EQ(platform::waitForEvents(pointers(events), std::chrono::milliseconds(0), &wake).status,
              WaitResult::Timeout);
}

TEST(EventWaitThreads, SetFromAnotherThreadWakesTheWaiter)
{
    TempGatewayEnv env;
    auto events = makeEvents(2);
    // Both indexes are tried, so that a set of the later event wakes the waiter as well as a set
    // of the first.
    for (size_t which : {0u, 1u}) {
        SCOPED_TRACE(which);
        for (const auto& e : events) {
            e->reset();
        }
        WaitResult result{WaitResult::Failed, 0};
        std::thread waiter([&] { result = platform::waitForEvents(pointers(events), kPatience); });
        // The set may land before or after the thread begins waiting, and either way the reported
        // index must be this one.
        events[which]->set();
        waiter.join();
        EXPECT_EQ(result.status, WaitResult::Signalled);
        EXPECT_EQ(result.index, which);
    }
}

// A false answer makes the blocking tests skip instead of expecting a futex_waitv sleep.
bool kernelWaitsOnSeveralWords()
{
    // An empty list is refused as invalid by a kernel that has the call, as unknown by one that has not.
    return syscall(SYS_futex_waitv, nullptr, 0, 0, nullptr, 0) == -1 && errno == EINVAL;
}

TEST(EventWait, BlockedWaiterInAnotherProcessSleepsUntilASetAndSeesWhichEvent)
{
    if (!kernelWaitsOnSeveralWords()) {
        GTEST_SKIP() << "this kernel has no futex_waitv: waits fall back to slices";
    }
    TempGatewayEnv env;
    auto events = makeEvents(3);
    for (std::size_t which = 0; which < events.size(); ++which) {
        SCOPED_TRACE(which);
        for (const auto& e : events) {
            e->reset();
        }
        // The child waits with its own wake flag beside the events, as the channel's stop thread does;
        // its exit code is the index it saw.
        ForkedChild child([](const ForkedChild::Output& out) {
            // The child opens its own handles to the events its parent created under the same
            // names.
            auto mine = makeEvents(3);
            platform::WakeFlag wake;
            out.line("waiting");
            const auto result = platform::waitForEvents(pointers(mine), kPatience, &wake);
            // Outcomes other than Signalled become 100 plus the status, so they cannot be mistaken
            // for an index from 0 to 2.
            return result.status == WaitResult::Signalled ? static_cast<int>(result.index) : 100 + result.status;
        });
        // The line is written just before the wait, so the check that follows looks at a child
        // that is at the wait or entering it.
        ASSERT_EQ(child.readLine(), "waiting");
        // The forked child has only its main thread, so its task id equals its pid.
        EXPECT_TRUE(testsupport::staysAsleepIn(testsupport::taskFolder(child.pid(), child.pid()), SYS_futex_waitv));
        // The set is made from the parent, so the wake crosses processes, and the child's exit
        // code must equal the index that was set.
        ASSERT_TRUE(events[which]->set());
        EXPECT_EQ(child.wait(), static_cast<int>(which));
    }
}

TEST(EventWaitThreads, OwnerWakesABlockedWaiterAndJoinsIt)
{
    if (!kernelWaitsOnSeveralWords()) {
        GTEST_SKIP() << "this kernel has no futex_waitv: waits fall back to slices";
    }
    TempGatewayEnv env;
    auto events = makeEvents(2);
    platform::WakeFlag wake;
    WaitResult result{WaitResult::Failed, 0};
    // The waiter publishes its kernel thread id, so the test can find that thread's task folder.
    std::atomic<pid_t> tid{0};
    std::thread waiter([&] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        result = platform::waitForEvents(pointers(events), platform::kWaitForever, &wake);
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return tid.load() != 0; }));
    // With no time limit and only a wake flag to end it, the thread must stay asleep in
    // futex_waitv until the wake.
    EXPECT_TRUE(testsupport::staysAsleepIn(testsupport::taskFolder(getpid(), tid.load()), SYS_futex_waitv));
    wake.wake();
    waiter.join();
    EXPECT_EQ(result.status, WaitResult::Woken);
}

// Installs a filter in this process that refuses futex_waitv as a kernel without it would.
bool refuseVectorWait()
{
    // On x86-64, futex_waitv gets ENOSYS; every other call, and every call on any other
    // architecture, is allowed.
    sock_filter rules[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_futex_waitv, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(rules)), rules};
    // No-new-privileges must be set before an unprivileged process may install a filter, and the
    // filter then holds for the rest of the process's life.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(EventWait, WithoutTheKernelsVectorWaitSlicesStillSeeEverySetAndWake)
{
    TempGatewayEnv env;
    auto events = makeEvents(3);
    // In a child, so that the filter stays there; each line names a check that failed.
    ForkedChild child([](const ForkedChild::Output& out) {
        if (!refuseVectorWait()) {
            out.line("no filter");
            return 1;
        }
        auto mine = makeEvents(3);
        // A later event than the first, set from another thread while the wait has no time limit.
        std::thread setter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            mine[2]->set();
        });
        // With futex_waitv refused, this unlimited wait can return only if the fallback notices
        // the set that the other thread makes 100 ms later.
        const auto set = platform::waitForEvents(pointers(mine), platform::kWaitForever);
        setter.join();
        if (set.status != WaitResult::Signalled || set.index != 2) {
            out.line("set not seen");
        }
        // Cleared so that the next two waits start with nothing set.
        mine[2]->reset();
        platform::WakeFlag wake;
        std::thread waker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            wake.wake();
        });
        const auto woken = platform::waitForEvents(pointers(mine), platform::kWaitForever, &wake);
        waker.join();
        if (woken.status != WaitResult::Woken) {
            out.line("wake not seen");
        }
        // With no flag and nothing set, the fallback must still honour a finite time-out.
        if (platform::waitForEvents(pointers(mine), std::chrono::milliseconds(120)).status != WaitResult::Timeout) {
            out.line("no time-out");
        }
        out.line("done");
        return 0;
    });
    // A failed check writes its line before "done", so a mismatch here names the first check that
    // failed.
    EXPECT_EQ(child.readLine(), "done");
    EXPECT_EQ(child.wait(), 0);
}

} // namespace
