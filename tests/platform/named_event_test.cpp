/*
 * Tests named events kept as shared-memory segments under /dev/shm, each named by the run's IPC
 * prefix followed by the event name. createOrOpen makes or opens a segment and reports created,
 * replaced and error; openForWaiting gives a handle that can only wait; waitForEvents blocks on a
 * list of handles. The tests read back each segment's owner, group and mode, and check that
 * segments others could set are replaced, that bad names are refused and that no descriptor stays
 * open. Forked children, sometimes running as another account, set and wait across processes.
 */
#include "platform/EventWait.h"
#include "platform/NamedEvent.h"

#include "support/ForkedChild.h"
#include "support/TempGatewayEnv.h"
#include "support/WaitUntil.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace {

using platform::NamedEvent;
using platform::WaitResult;

// Long enough for any machine; a test that reaches it has failed, not run slowly.
using testsupport::kPatience;

// waitForEvents takes an array of pointers, so this wraps a single event; the default kPatience
// timeout only bounds a failing test.
WaitResult waitFor(const NamedEvent& event, std::chrono::milliseconds timeout = kPatience)
{
    const NamedEvent* events[] = {&event};
    return platform::waitForEvents(events, timeout);
}

// Opens a second, wait-only handle to `name` in a child process that may not set it: as an unprivileged
// account when the tests run as root, else after taking the write permission off the segment.
std::optional<ForkedChild::Account> denyWriting(const TempGatewayEnv& env, const std::string& name)
{
    // Without a second account, removing write permission with 0444 keeps the current account from
    // opening the segment writable as well.
    auto account = ForkedChild::unprivilegedAccount();
    if (!account) {
        chmod(("/dev/shm/" + env.ipcPrefix() + name).c_str(), 0444);
    }
    return account;
}

// The first call creates the segment reset; the second opens the same one, so a set or reset
// through either handle is seen by both, and exactly one segment exists.
TEST(NamedEvent, IsCreatedResetAndThenOpenedAsExisting)
{
    TempGatewayEnv env;
    auto first = NamedEvent::createOrOpen("VelmarGWEVENT");
    ASSERT_TRUE(first.event);
    EXPECT_TRUE(first.created);
    EXPECT_EQ(first.error, 0);
    EXPECT_TRUE(first.event->canSignal());
    EXPECT_FALSE(first.event->isSet());

    auto second = NamedEvent::createOrOpen("VelmarGWEVENT");
    ASSERT_TRUE(second.event);
    EXPECT_FALSE(second.created);
    EXPECT_EQ(second.error, 0);

    ASSERT_TRUE(second.event->set());
    EXPECT_TRUE(first.event->isSet());
    ASSERT_TRUE(first.event->reset());
    EXPECT_FALSE(second.event->isSet());
    EXPECT_EQ(env.ipcSegments(), std::vector<std::string>{"VelmarGWEVENT"});
}

// Without a setter, the segment is made 0644 in the caller's group; with one, it is 0664 in the
// setter's group, so that group may set it too.
TEST(NamedEvent, SegmentMayBeSetOnlyByRootOrItsSetter)
{
    TempGatewayEnv env;
    // Root may give a segment any group; others only their own.
    const gid_t group = geteuid() == 0 ? 4242 : getegid();
    const platform::EventSetter setter{geteuid(), group};
    struct Case {
        const char* name;
        std::optional<platform::EventSetter> setter;
        gid_t group;
        unsigned mode;
    };
    const Case cases[] = {
        {"velmarall", std::nullopt, getegid(), 0644},
        {"velmarchannel", setter, group, 0664},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = NamedEvent::createOrOpen(c.name, c.setter);
        ASSERT_TRUE(opened.event);
        EXPECT_TRUE(opened.created);
        struct stat st{};
        ASSERT_EQ(stat(("/dev/shm/" + env.ipcPrefix() + c.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_gid, c.group);
        EXPECT_EQ(st.st_uid, geteuid());
    }
}

// A segment that someone else could set was made to stop the gateway's waiters: it is replaced.
TEST(NamedEvent, ASegmentOthersCouldSetIsReplaced)
{
    TempGatewayEnv env;
    // Only root can chown the segment to uid 0 or to another account below.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, which may own every event";
    const auto other = ForkedChild::unprivilegedAccount();
    const std::string path = "/dev/shm/" + env.ipcPrefix() + "VelmarGWEVENT";
    struct Case {
        const char* what;
        uid_t owner;
        unsigned mode;
        bool replaced;
    };
    // Only the first case is kept, owned by root and writable by nobody else; group or other write
    // permission, or another owner, gets the segment replaced.
    const Case cases[] = {
        {"root's, set by root alone", 0, 0644, false},
        {"root's, set by anyone", 0, 0666, true},
        {"root's, set by its group", 0, 0664, true},
        {"another account's", other ? other->uid : 65534u, 0644, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            auto made = NamedEvent::createOrOpen("VelmarGWEVENT");
            ASSERT_TRUE(made.event);
            ASSERT_TRUE(made.event->set());
        }
        // A gid of -1 leaves the group unchanged.
        ASSERT_EQ(chown(path.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        auto opened = NamedEvent::createOrOpen("VelmarGWEVENT");
        ASSERT_TRUE(opened.event);
        EXPECT_EQ(opened.replaced, c.replaced);
        EXPECT_EQ(opened.created, c.replaced);
        // A replacement starts reset, so the set made above survives only in the kept segment.
        EXPECT_EQ(opened.event->isSet(), !c.replaced);
        struct stat st{};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        // The replacement is owned by root with mode 0644 whatever the old mode was.
        EXPECT_EQ(st.st_mode & 07777, c.replaced ? 0644u : c.mode);
        // A waiter never takes a segment that others could set.
        if (c.replaced) {
            // Restores the disallowed owner and mode to check that openForWaiting refuses the
            // segment with EPERM instead of replacing it.
            ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
            ASSERT_EQ(chown(path.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
            EXPECT_EQ(NamedEvent::openForWaiting("VelmarGWEVENT").error, EPERM);
        }
        // substr(8) drops "/dev/shm" and leaves the "/"-led name that shm_unlink takes, so the
        // next case starts with no segment.
        shm_unlink(path.substr(8).c_str());
    }
}

// Every open descriptor is resolved through /proc/self/fd; none may point at a segment of this
// run, even while both handles are alive.
TEST(NamedEvent, KeepsNoDescriptorThatAChildProgramCouldInherit)
{
    TempGatewayEnv env;
    auto writer = NamedEvent::createOrOpen("VelmarGWEVENT");
    auto waiter = NamedEvent::openForWaiting("VelmarGWEVENT");
    ASSERT_TRUE(writer.event && waiter.event);
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // The error_code overload keeps the loop going when a descriptor cannot be read, such as
        // one that closed during the listing.
        const auto target = std::filesystem::read_symlink(fd.path(), error).string();
        EXPECT_EQ(target.find(env.ipcPrefix()), std::string::npos) << fd.path() << " -> " << target;
    }
}

TEST(NamedEvent, NamesThatCannotBeSegmentsAreRefused)
{
    TempGatewayEnv env;
    struct Case {
        const char* what;
        std::string prefix;
        std::string name;
        int error;
    };
    // Both open calls must refuse each name with the given error and create nothing.
    const Case cases[] = {
        {"empty name", env.ipcPrefix(), "", EINVAL},
        {"slash in name", env.ipcPrefix(), "a/b", EINVAL},
        {"NUL in name", env.ipcPrefix(), std::string("a\0b", 3), EINVAL},
        {"slash in prefix", "bad/prefix.", "VelmarGWEVENT", EINVAL},
        {"too long", env.ipcPrefix(), std::string(300, 'x'), ENAMETOOLONG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        env.setVariable("VELMAR_IPC_PREFIX", c.prefix);
        const auto created = NamedEvent::createOrOpen(c.name);
        EXPECT_FALSE(created.event);
        EXPECT_EQ(created.error, c.error);
        const auto waiting = NamedEvent::openForWaiting(c.name);
        EXPECT_FALSE(waiting.event);
        EXPECT_EQ(waiting.error, c.error);
    }
    env.setVariable("VELMAR_IPC_PREFIX", env.ipcPrefix());
    // The prefix is restored first so that ipcSegments looks under this run's prefix, where none
    // of the refused calls may have made a segment.
    EXPECT_TRUE(env.ipcSegments().empty());
}

TEST(NamedEvent, WaitOnlyHandleCannotSetOrReset)
{
    TempGatewayEnv env;
    // Waiting needs an existing segment: a missing name gives ENOENT instead of creating one.
    EXPECT_EQ(NamedEvent::openForWaiting("missing").error, ENOENT);

    auto owner = NamedEvent::createOrOpen("VelmarGWEVENT");
    ASSERT_TRUE(owner.event);
    auto waiter = NamedEvent::openForWaiting("VelmarGWEVENT");
    ASSERT_TRUE(waiter.event);
    EXPECT_FALSE(waiter.event->canSignal());

    // errno is cleared so that the EACCES check shows set() itself failed that way.
    errno = 0;
    EXPECT_FALSE(waiter.event->set());
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(owner.event->isSet());

    ASSERT_TRUE(owner.event->set());
    EXPECT_TRUE(waiter.event->isSet());
    // reset is refused too, so the owner's set survives and the wait returns Signalled at once.
    EXPECT_FALSE(waiter.event->reset());
    EXPECT_TRUE(owner.event->isSet());
    EXPECT_EQ(waitFor(*waiter.event).status, WaitResult::Signalled);
}

// createOrOpen from a process that cannot write falls back to a wait-only handle and reports
// EACCES in error, yet that handle still wakes when the owner sets the event.
TEST(NamedEvent, AnotherAccountGetsAWaitOnlyHandle)
{
    TempGatewayEnv env;
    auto owner = NamedEvent::createOrOpen("VelmarGWEVENT");
    ASSERT_TRUE(owner.event);
    const auto account = denyWriting(env, "VelmarGWEVENT");

    ForkedChild child(
        [](const ForkedChild::Output& out) {
            auto opened = NamedEvent::createOrOpen("VelmarGWEVENT");
            if (!opened.event) {
                out.line("no handle " + std::to_string(opened.error));
                return 1;
            }
            const bool setRefused = !opened.event->set() && !opened.event->reset();
            out.line(std::string(opened.created ? "created" : "opened") + " error=" + std::to_string(opened.error) +
                     " canSignal=" + std::to_string(opened.event->canSignal()) +
                     " setRefused=" + std::to_string(setRefused));
            return waitFor(*opened.event).status == WaitResult::Signalled ? 0 : 2;
        },
        account);
    // std::to_string of a bool prints 0 or 1, hence "canSignal=0 setRefused=1".
    EXPECT_EQ(child.readLine(), "opened error=" + std::to_string(EACCES) + " canSignal=0 setRefused=1");
    // The child's refused set and reset left the event reset.
    EXPECT_FALSE(owner.event->isSet());
    ASSERT_TRUE(owner.event->set());
    EXPECT_EQ(child.wait(), 0);
}

// Sets in each direction across a fork; the child must open the existing event, not create a new
// one.
TEST(NamedEvent, SetInOneProcessWakesWaiterInAnother)
{
    TempGatewayEnv env;
    auto event = NamedEvent::createOrOpen("velmartest").event;
    ASSERT_TRUE(event);

    // The child waits, the parent sets.
    {
        ForkedChild child([](const ForkedChild::Output& out) {
            auto opened = NamedEvent::createOrOpen("velmartest");
            if (!opened.event || opened.created) {
                return 1;
            }
            out.line("waiting");
            return waitFor(*opened.event).status == WaitResult::Signalled ? 0 : 2;
        });
        // The child reports before it waits; if the set lands first, the wait still finds the
        // event set.
        ASSERT_EQ(child.readLine(), "waiting");
        ASSERT_TRUE(event->set());
        EXPECT_EQ(child.wait(), 0);
    }

    // The parent waits, the child sets.
    ASSERT_TRUE(event->reset());
    ForkedChild child([](const ForkedChild::Output&) {
        auto opened = NamedEvent::createOrOpen("velmartest");
        return opened.event && opened.event->set() ? 0 : 1;
    });
    EXPECT_EQ(waitFor(*event).status, WaitResult::Signalled);
    EXPECT_EQ(child.wait(), 0);
}

} // namespace
