#include "platform/CloseSignals.h"
#include "platform/Dialog.h"
#include "support/WaitUntil.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using testsupport::waitUntil;

// The dialog counts close requests; its cancel ends it as a hidden dialog's does.
class HiddenDialog : public platform::Dialog {
public:
    int closes = 0;

protected:
    void onClose() override
    {
        ++closes;
        Dialog::onClose();
    }
};

TEST(CloseSignalsThreads, TermOrIntEndsTheRunningDialogThroughTheClosePath)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        platform::CloseSignals signals;
        ASSERT_TRUE(signals.active());
        HiddenDialog dialog;
        signals.setTarget(dialog.loop());
        // Raised from inside the running loop, so that it meets a running dialog.
        dialog.loop().post([signal] { kill(getpid(), signal); });
        EXPECT_EQ(dialog.doModal(), platform::IDCANCEL);
        EXPECT_EQ(dialog.closes, 1);
        EXPECT_EQ(signals.received(), 1);
        signals.clearTarget();
    }
}

// The hook sees every request at once, also while no dialog runs to take it (a start-up that is still
// busy), and a request that came before the hook was set.
TEST(CloseSignalsThreads, TheHookRunsAtEachRequestWithoutWaitingForADialog)
{
    platform::CloseSignals signals;
    ASSERT_TRUE(signals.active());
    std::atomic<int> hooked{0};
    kill(getpid(), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return signals.received() == 1; }));
    signals.setOnCloseRequest([&hooked] { ++hooked; });
    EXPECT_EQ(hooked.load(), 1);
    kill(getpid(), SIGINT);
    EXPECT_TRUE(waitUntil([&] { return hooked.load() == 2; }));

    // The requests are still kept for the next dialog.
    HiddenDialog dialog;
    signals.setTarget(dialog.loop());
    EXPECT_EQ(dialog.doModal(), platform::IDCANCEL);
    signals.clearTarget();
    signals.setOnCloseRequest(nullptr);
}

TEST(CloseSignalsThreads, RequestWithoutADialogWaitsForTheNextOne)
{
    platform::CloseSignals signals;
    ASSERT_TRUE(signals.active());
    kill(getpid(), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return signals.received() >= 1; }));

    HiddenDialog dialog;
    signals.setTarget(dialog.loop());
    EXPECT_EQ(dialog.doModal(), platform::IDCANCEL);
    EXPECT_EQ(dialog.closes, 1);

    // Delivered once: the next dialog is not closed by the same request.
    HiddenDialog next;
    signals.setTarget(next.loop());
    next.loop().post([&next] { next.endDialog(platform::IDOK); });
    EXPECT_EQ(next.doModal(), platform::IDOK);
    EXPECT_EQ(next.closes, 0);
}

TEST(CloseSignalsThreads, OnlyOneInstanceHoldsTheSignals)
{
    platform::CloseSignals first;
    EXPECT_TRUE(first.active());
    {
        platform::CloseSignals second;
        EXPECT_FALSE(second.active());
    }
    // The inactive one gave nothing back: signals still reach the first.
    kill(getpid(), SIGINT);
    EXPECT_TRUE(waitUntil([&] { return first.received() >= 1; }));
}

} // namespace
