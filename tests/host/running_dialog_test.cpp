#include "host/RunningDialog.h"

#include "platform/Dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// The stop thread ends the running dialog while the user-interface thread may be ending, clearing and
// destroying it: no end may reach a destroyed dialog, and every dialog ends with the stop thread's result.
TEST(HostRunningDialogThreads, StopThreadEndsDialogsWhileTheyAreDestroyed)
{
    host::CRunningDialog running;
    std::atomic<bool> done{false};
    std::thread stopThread([&] {
        while (!done.load())
            running.end(0);
    });

    for (int round = 0; round < 300; ++round) {
        auto dialog = std::make_unique<platform::Dialog>();
        running.set(dialog->loop());
        EXPECT_EQ(dialog->doModal(), 0) << "round " << round;
        running.clear();
        dialog.reset();
    }
    done.store(true);
    stopThread.join();
}

TEST(HostRunningDialogThreads, EndWithoutARunningDialogDoesNothing)
{
    host::CRunningDialog running;
    running.end(0);

    platform::Dialog dialog;
    running.set(dialog.loop());
    running.clear();
    running.end(0); // cleared: must not reach the dialog
    EXPECT_FALSE(dialog.loop().ended());
    dialog.endDialog(platform::IDCANCEL);
    EXPECT_EQ(dialog.doModal(), platform::IDCANCEL);
}

} // namespace
