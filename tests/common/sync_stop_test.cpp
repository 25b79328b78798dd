/*
 * Checks cmnGetSyncStop, which opens or creates a named event and returns kSyncStopCreated,
 * kSyncStopAlreadyExists or an errno value, filling a SyncStopHandle that is null on failure. Each
 * test runs inside a TempGatewayEnv, whose ipcPrefix starts the event's file name under /dev/shm;
 * the permission case opens the event from a forked child.
 */
#include "common/SyncStop.h"

#include "support/ForkedChild.h"
#include "support/TempGatewayEnv.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(SyncStop, CreatedThenAlreadyExistingGiveTwoHandlesToOneEvent)
{
    TempGatewayEnv env;
    SyncStopHandle first;
    SyncStopHandle second;
    EXPECT_EQ(cmnGetSyncStop(0, "VelmarGWEVENT", first), kSyncStopCreated);
    ASSERT_TRUE(first);
    EXPECT_EQ(cmnGetSyncStop(0, "VelmarGWEVENT", second), kSyncStopAlreadyExists);
    ASSERT_TRUE(second);
    // Two distinct handle objects, yet a set or reset through either is seen through the other.
    EXPECT_NE(first.get(), second.get());

    EXPECT_FALSE(first->isSet());
    ASSERT_TRUE(second->set());
    EXPECT_TRUE(first->isSet());
    ASSERT_TRUE(first->reset());
    EXPECT_FALSE(second->isSet());

    // Closing one handle leaves the event to the other.
    first.reset();
    // The event survives closing the first handle, so reopening reports kSyncStopAlreadyExists and
    // sees the state set through the second.
    ASSERT_TRUE(second->set());
    EXPECT_EQ(cmnGetSyncStop(0, "VelmarGWEVENT", first), kSyncStopAlreadyExists);
    EXPECT_TRUE(first->isSet());
}

TEST(SyncStop, FailureGivesANullHandleAndTheErrno)
{
    TempGatewayEnv env;
    SyncStopHandle handle;
    ASSERT_EQ(cmnGetSyncStop(0, "velmartest", handle), kSyncStopCreated);
    // A slash in the name gives EINVAL and clears the handle filled by the earlier call.
    EXPECT_EQ(cmnGetSyncStop(0, "bad/name", handle), EINVAL);
    EXPECT_FALSE(handle);
}

TEST(SyncStop, AccountThatMayNotSetGetsAWaitOnlyHandleAndTheRefusal)
{
    TempGatewayEnv env;
    SyncStopHandle owner;
    ASSERT_EQ(cmnGetSyncStop(0, "VelmarGWEVENT", owner), kSyncStopCreated);
    auto account = ForkedChild::unprivilegedAccount();
    // With no unprivileged account the child runs as this user, so the event file is made
    // read-only to cause the refusal instead.
    if (!account) {
        chmod(("/dev/shm/" + env.ipcPrefix() + "VelmarGWEVENT").c_str(), 0444);
    }
    ForkedChild child(
        [](const ForkedChild::Output& out) {
            SyncStopHandle handle;
            const int code = cmnGetSyncStop(0, "VelmarGWEVENT", handle);
            out.line(std::to_string(code) + (handle ? " handle" : " null") +
                     (handle && !handle->set() ? " wait-only" : ""));
            return 0;
        },
        account);
    // The open still yields a handle but reports EACCES, and set() through it fails; the owner's
    // event stays unset.
    EXPECT_EQ(child.readLine(), std::to_string(EACCES) + " handle wait-only");
    EXPECT_EQ(child.wait(), 0);
    EXPECT_FALSE(owner->isSet());
}

} // namespace
