#include "monitor/service/channels/TolvaneObj.h"
#include "monitor/service/manager/TolvaneMgr.h"
#include "platform/ManualResetEvent.h"
#include "support/monitor/ManagerRig.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace monitor;
using vt_test::ManagerRig;

// The handed-out processes keep the channel's lock while they live: another thread's try finds them
// busy and gets nothing; the holding thread itself gets them again (a message box of a window operation
// runs the window's events, which ask the same channel); once let go they are free.
TEST(ChannelProcessLockThreads, HeldProcessesAreBusyToOtherThreadsOnly)
{
    ManagerRig rig;
    rig.writeConfig(ManagerRig::baseConfig());
    CTolvaneObj channel(rig.make(false), rig.processes.factory());
    platform::ManualResetEvent held;
    platform::ManualResetEvent release;
    std::thread holder([&] {
        const LockedChannelProcess locked = channel.process();
        held.set();
        release.wait();
    });
    held.wait();
    EXPECT_FALSE(channel.tryProcess());
    release.set();
    holder.join();

    const LockedChannelProcess locked = channel.process();
    EXPECT_TRUE(channel.tryProcess());
    std::thread other([&] { EXPECT_FALSE(channel.tryProcess()); });
    other.join();
}

// A channel made without a process factory has processes all the same, without programs: its logon
// fails and it stays disabled.
TEST(ChannelProcessLock, ChannelWithoutFactoryCannotLogOn)
{
    ManagerRig rig;
    rig.writeConfig(ManagerRig::baseConfig());
    CTolvaneObj channel(rig.make(false), ChannelProcessFactory{});
    EXPECT_FALSE(channel.logon(false));
    EXPECT_TRUE(channel.disabled());
    EXPECT_EQ(channel.accountUid(), static_cast<uid_t>(-1));
    const ChannelProcessStatus status = channel.process()->getProcessStatus();
    EXPECT_FALSE(status.hostRunning || status.skypeRunning);
    EXPECT_EQ(channel.process()->startConfiguration(), -1);
}
